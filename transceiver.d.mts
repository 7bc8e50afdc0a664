// Declarations of the ES module entry of tevra/transceiver: the same
// exports as the CommonJS module, plus that module as the default export.
import * as transceiver from './transceiver.js';

export * from './transceiver.js';
export default transceiver;
