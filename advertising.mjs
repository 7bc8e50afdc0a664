// ES module entry of tevra/advertising: the very same objects as the
// CommonJS module, under their names, and that module as the default export.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const advertising = require('./advertising.js');

export const {
  CHANNELS,
  buildPdu,
  crc,
  toRadioPayload,
  fromRadioPayload,
  parsePdu,
  beacon,
  randomStaticAddress,
} = advertising;

export default advertising;
