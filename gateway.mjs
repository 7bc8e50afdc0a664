// ES module entry of tevra/gateway: the very same objects as the CommonJS
// module, under their names, and that module as the default export.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const gateway = require('./gateway.js');

export const { startGateway, defaultPrefix } = gateway;

export default gateway;
