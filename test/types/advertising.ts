// Type-checked use of tevra/advertising from CommonJS TypeScript. Each
// `@ts-expect-error` line names the error it must raise.
import {
  CHANNELS,
  beacon,
  buildPdu,
  crc,
  fromRadioPayload,
  parsePdu,
  randomStaticAddress,
  toRadioPayload,
  type AdvertisementFields,
  type BeaconFrame,
  type ChannelIndex,
  type ReceivedAdvertisement,
} from 'tevra/advertising';
import { BatteryService, UrlService, bleConfig } from 'tevra';
import advertising = require('tevra/advertising');

const battery = new BatteryService();
const fields: AdvertisementFields = {
  macAddress: randomStaticAddress(),
  shortName: 'tv',
  txPower: -8,
  flags: null,
  type: 'ADV_IND',
  services: [battery, new UrlService(), Buffer.from([2, 0xff, 1]), new Uint8Array(0)],
};
const pdu: Buffer = buildPdu(fields);
const octets: Buffer = crc(pdu);
const radio = bleConfig();
for (const { index, radioChannel, frequency } of CHANNELS) {
  radio.channel = radioChannel;
  const payload: Buffer = toRadioPayload(pdu, index);
  const back: Buffer | null = fromRadioPayload(payload, index);
  console.log(frequency, back?.length);
}
const first: 37 = CHANNELS[0].index;
// @ts-expect-error TS2540: CHANNELS is read-only
CHANNELS[0].radioChannel = 3;
// @ts-expect-error TS2345: 2 is a radio channel, not an advertising channel index
toRadioPayload(pdu, 2);
// @ts-expect-error TS2322: SCAN_RSP is parsed but not built
buildPdu({ macAddress: 'c1a2a3a4a5a6', type: 'SCAN_RSP' });
// @ts-expect-error TS2741: the address is required
buildPdu({ shortName: 'tv' });
// @ts-expect-error TS2322: a RadioConfig is no service
buildPdu({ macAddress: 'c1a2a3a4a5a6', services: [radio] });

const received: ReceivedAdvertisement = parsePdu(pdu);
const kind: string | number = received.type;
const name: string | null = received.shortName;
const level: number | undefined = received.batteryCharge?.data;
const link: string | undefined = received.url?.data;
const types: number[] = received.structures.map((structure) => structure.type);
// @ts-expect-error TS18047: the temperature may be absent
const celsius: number = received.temperature.data;

const frames: BeaconFrame[] = beacon(fields, { length: 32 });
const channel: ChannelIndex = frames[2].channel;
// @ts-expect-error TS2322: the length is a number
beacon(fields, { length: '32' });
const sameModule: typeof beacon = advertising.beacon;

export const used = [octets, first, kind, name, level, link, types, celsius, channel, sameModule];
