// Declarations of the ES module entry of tevra/advertising: the same
// exports as the CommonJS module, plus that module as the default export.
import * as advertising from './advertising.js';

export * from './advertising.js';
export default advertising;
