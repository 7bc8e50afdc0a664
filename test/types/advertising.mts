// Type-checked use of tevra/advertising from an ES module: named imports and
// the default import.
import advertising, { CHANNELS, parsePdu, type ReceivedAdvertisement } from 'tevra/advertising';

const pdu = advertising.buildPdu({ macAddress: 'c1:a2:a3:a4:a5:a6' });
const parsed: ReceivedAdvertisement = parsePdu(pdu);
const index: 37 | 38 | 39 = CHANNELS[1].index;
// @ts-expect-error TS2339: the default export has no such member
advertising.buildAdvertisement;

export const used = [parsed, index];
