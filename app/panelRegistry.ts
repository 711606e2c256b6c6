// Panel contents by catalogue id. A subsystem adds its panel with one import and one entry; a
// panel without content shows a short note instead.
import type { ComponentType } from 'react';
import type { Controller } from './controller';
import type { PanelId } from './panels';
import { LightingPanel } from './ui/LightingPanel';
import { RigSkeletonPanel } from '../character/ui/CharacterPanels';
import { CharacterLibraryPanel } from '../library/ui/CharacterLibraryPanel';
import { SceneLibraryPanel } from '../library/ui/SceneLibraryPanel';
import { CameraControlPanel } from '../tracking/ui/CameraPanel';
import { AccessoriesPanel, HeadHairPanel, accessoryPanelTitle } from '../library/ui/WearPanels';
import { TransformPanel, transformTitleDetail } from '../stage/ui/TransformPanel';
import { FacePiecesPanel, InsetEdgePanel } from '../face/ui/FacePanels';
import { BackgroundCameraPanel, CoverImagePanel, VirtualBackgroundPanel } from '../stage/ui/BackgroundPanels';
import type { AppState } from './state';

export interface PanelContentProps {
  controller: Controller;
}

export const panelContents: Partial<Record<PanelId, ComponentType<PanelContentProps>>> = {
  lighting: LightingPanel,
  'character-library': CharacterLibraryPanel,
  'scene-library': SceneLibraryPanel,
  'rig-skeleton': RigSkeletonPanel,
  'camera-control': CameraControlPanel,
  'background-camera': BackgroundCameraPanel,
  'virtual-background': VirtualBackgroundPanel,
  'cover-image': CoverImagePanel,
  accessories: AccessoriesPanel,
  'head-hair': HeadHairPanel,
  transform: TransformPanel,
  'face-pieces': FacePiecesPanel,
  'inset-edge': InsetEdgePanel,
};

/** Text shown after a panel's title (a count), or null. */
export const panelTitleSuffix: Partial<Record<PanelId, (s: AppState) => string | null>> = {
  accessories: accessoryPanelTitle,
};

/** What the panel's title names after " · " (the Transform panel's target), translated or not. */
export const panelTitleDetail: Partial<Record<PanelId, (s: AppState) => { text: string; translated: boolean } | null>> = {
  transform: transformTitleDetail,
};
