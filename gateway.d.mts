// Declarations of the ES module entry of tevra/gateway: the same exports as
// the CommonJS module, plus that module as the default export.
import * as gateway from './gateway.js';

export * from './gateway.js';
export default gateway;
