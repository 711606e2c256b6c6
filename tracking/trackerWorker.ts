// The tracking worker's module. The classic start script imports it and hands it the first
// message; from then on this module's handler answers every request.
import { createWorkerHandler } from './workerHandler';

const scope = self as unknown as DedicatedWorkerGlobalScope;
const handle = createWorkerHandler(scope);
scope.onmessage = (event: MessageEvent) => void handle(event);
