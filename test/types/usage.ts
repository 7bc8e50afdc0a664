// Type-checked use of the package's declarations, as a CommonJS TypeScript
// file. Each `@ts-expect-error` line names the error it must raise; the type
// test checks that each of them does fail, with that error.
import {
  bleConfig,
  BatteryService,
  BlePayload,
  CrcLength,
  DataRate,
  FifoState,
  PaLevel,
  RadioConfig,
  TemperatureService,
  UrlService,
  type ErrorCode,
  type TevraError,
} from 'tevra';
import { snapshot, type RadioConfigSnapshot, type Snapshot } from 'tevra/snapshot';
import tevra = require('tevra');

// Enumerations: plain objects of number literals.
const high: PaLevel = PaLevel.High;
const two: 2 = PaLevel.High;
const rates: readonly DataRate[] = [DataRate.Mbps1, DataRate.Mbps2, DataRate.Kbps250];
const crcs: readonly CrcLength[] = [CrcLength.Disabled, CrcLength.Bit8, CrcLength.Bit16];
const fifo: FifoState = FifoState.Occupied;
// @ts-expect-error TS2322: 4 is no PaLevel
const notALevel: PaLevel = 4;
// @ts-expect-error TS2540: enumeration members are read-only
PaLevel.Max = 9;

// RadioConfig: accessors, read-only accessors and methods.
const rc = new RadioConfig();
rc.channel = 200;
const channel: number = rc.channel;
rc.paLevel = PaLevel.Low;
const level: PaLevel = rc.paLevel;
rc.dataRate = DataRate.Kbps250;
rc.crcLength = CrcLength.Bit8;
// @ts-expect-error TS2322: 3 is no DataRate
rc.dataRate = PaLevel.Max;
// @ts-expect-error TS2322: enumerations are numbers, not member names
rc.crcLength = 'Bit8';
rc.addressLength = 4;
rc.payloadLength = 32;
rc.autoAck = 0x3f;
rc.ackPayloads = true;
rc.dynamicPayloads = false;
rc.askNoAck = false;
rc.lnaEnable = true;
rc.rxDr = rc.txDs && rc.txDf;
// @ts-expect-error TS2322: flags are booleans
rc.lnaEnable = 1;
// @ts-expect-error TS2322: numbers are numbers
rc.channel = '76';
const retries: number = rc.autoRetryCount + rc.autoRetryDelay;
// @ts-expect-error TS2540: autoRetryCount has no setter
rc.autoRetryCount = 3;
// @ts-expect-error TS2540: autoRetryDelay has no setter
rc.autoRetryDelay = 3;
rc.setAutoRetries(5, 3);
// @ts-expect-error TS2554: the count is required
rc.setAutoRetries(5);
rc.txAddress = Buffer.from([0xa1, 0xb2, 0xc3]);
rc.txAddress = new Uint8Array([0xa1]);
const tx: Buffer = rc.txAddress;
// @ts-expect-error TS2322: addresses are bytes, not strings
rc.txAddress = 'a1b2c3';
rc.setRxAddress(2, Buffer.from([0x22]));
// @ts-expect-error TS2740: a plain array is no Buffer
rc.setRxAddress(2, [0x22]);
const rx: Buffer = rc.getRxAddress(1);
const isOpen: boolean = rc.isRxPipeEnabled(1);
const closed: void = rc.closeRxPipe(1);
// @ts-expect-error TS2339: no such member
rc.open(1);

// bleConfig
const preset: RadioConfig = bleConfig();
// @ts-expect-error TS2554: bleConfig takes no arguments
bleConfig(1);

// Services
const battery = new BatteryService();
battery.data = 87;
const batteryBytes: Buffer = battery.buffer;
// @ts-expect-error TS2540: buffer has no setter
battery.buffer = Buffer.alloc(5);
const temperature = new TemperatureService();
temperature.data = 23.45;
const degrees: number = temperature.data;
// @ts-expect-error TS2322: the classes are nominal, a TemperatureService is no BatteryService
const notBattery: BatteryService = temperature;
// @ts-expect-error TS2741: a plain object is no RadioConfig
const notRadio: RadioConfig = {} as Omit<RadioConfig, never>;
const url = new UrlService();
url.data = 'https://www.example.com/';
url.paLevel = -20;
const text: string = url.data;
// @ts-expect-error TS2322: a URL is a string
url.data = 42;

// BlePayload: read-only, and not constructible from scripts.
// @ts-expect-error TS2673: the constructor is private
new BlePayload();
function describe(payload: BlePayload): string {
  const mac: Buffer = payload.macAddress;
  const name: string | null = payload.shortName;
  const power: number | null = payload.txPower;
  const charge: BatteryService | null = payload.batteryCharge;
  // @ts-expect-error TS18047: the service data may be absent
  const celsius: number = payload.temperature.data;
  const link: string | undefined = payload.url?.data;
  // @ts-expect-error TS2540: payload members have no setters
  payload.url = null;
  return `${mac.length} ${name} ${power} ${charge?.data} ${celsius} ${link}`;
}

// Errors carry a code from a fixed set.
try {
  rc.paLevel = 4 as PaLevel;
} catch (error) {
  const code: ErrorCode = (error as TevraError).code;
  const message: string = (error as TevraError).message;
  // @ts-expect-error TS2322: not a status name
  const wrong: ErrorCode = 'NotACode';
  console.log(code, message, wrong);
}

// tevra/snapshot
const rcSnapshot: RadioConfigSnapshot = snapshot(rc);
const levelName: 'Min' | 'Low' | 'High' | 'Max' = rcSnapshot.paLevel;
const addresses: string[] = rcSnapshot.rxAddresses;
const batterySnapshot = snapshot(battery);
const batteryKind: 'BatteryService' = batterySnapshot.kind;
const temperatureKind: 'TemperatureService' = snapshot(temperature).kind;
const urlPower: number = snapshot(url).paLevel;
const any: Snapshot = snapshot(preset as RadioConfig | UrlService);
// @ts-expect-error TS2769: only tevra objects have snapshots
snapshot({});

// The CommonJS form of the import is the same module.
const sameClass: typeof RadioConfig = tevra.RadioConfig;

export const used = [
  high, two, rates, crcs, fifo, notALevel, channel, level, retries, tx, rx, isOpen, closed,
  batteryBytes, degrees, notBattery, notRadio, text, describe, levelName, addresses,
  batteryKind, temperatureKind, urlPower, any, sameClass,
];
