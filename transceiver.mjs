// ES module entry of tevra/transceiver: the very same objects as the
// CommonJS module, under their names, and that module as the default export.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const transceiver = require('./transceiver.js');

export const { Transceiver, SimulatedAir } = transceiver;

export default transceiver;
