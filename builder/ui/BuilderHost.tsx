// Renders the Character Builder while one is requested; its finish opens the rig wizard with the
// built file, and the wizard's finish puts the character on the stage and into the library.
import { useSyncExternalStore } from 'react';
import { openCharacterSetup } from '../../character/ui/setupRequests';
import { BuilderDialog } from './BuilderDialog';
import { closeBuilder, currentBuilderRequest, rigOptionsFor, subscribeBuilderRequests } from './builderRequests';

export function BuilderHost() {
  const request = useSyncExternalStore(subscribeBuilderRequests, currentBuilderRequest, currentBuilderRequest);
  if (!request) return null;
  return (
    <BuilderDialog
      key={request.id}
      design={request.design}
      name={request.name}
      editing={!!request.editing}
      onCancel={() => closeBuilder(request.id)}
      onComplete={(result) => {
        // A build that finishes after its dialog was closed hands nothing over.
        if (!closeBuilder(request.id)) return;
        openCharacterSetup(result.file, rigOptionsFor(result.headJoint, result.design.body, request.editing), undefined, {
          name: result.name,
          eyeStyle: result.eyeStyle,
          mouthStyle: result.mouthStyle,
          design: result.design,
          replaceId: request.editing?.id,
        });
      }}
    />
  );
}
