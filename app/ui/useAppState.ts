import { useSyncExternalStore } from 'react';
import type { Controller } from '../controller';
import type { AppState } from '../state';

/** The controller's state, re-rendering on every change. */
export function useAppState(controller: Controller): AppState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}
