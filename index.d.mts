// Declarations of the ES module entry: the same exports as the CommonJS
// entry, plus the add-on's exports object as the default export.
import * as tevra from './index.js';

export * from './index.js';
export default tevra;
