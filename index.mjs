// ES module entry: the add-on is a CommonJS module (a .node file), so load it
// through the CommonJS entry and re-export the very same objects under their
// names.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const tevra = require('./index.js');

export const {
  bleConfig,
  PaLevel,
  DataRate,
  CrcLength,
  FifoState,
  BlePayload,
  BatteryService,
  RadioConfig,
  UrlService,
  TemperatureService,
} = tevra;

export default tevra;
