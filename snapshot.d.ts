// Declarations of tevra/snapshot.
import type {
  BatteryService,
  CrcLength,
  DataRate,
  PaLevel,
  RadioConfig,
  TemperatureService,
  UrlService,
} from './index.js';

/** Every setting of a RadioConfig; addresses in lower-case hex, 5 bytes each. */
export interface RadioConfigSnapshot {
  kind: 'RadioConfig';
  channel: number;
  dataRate: keyof typeof DataRate;
  paLevel: keyof typeof PaLevel;
  lnaEnable: boolean;
  crcLength: keyof typeof CrcLength;
  addressLength: number;
  payloadLength: number;
  /** Bit n: automatic acknowledgement on pipe n. */
  autoAck: number;
  autoRetryDelay: number;
  autoRetryCount: number;
  dynamicPayloads: boolean;
  ackPayloads: boolean;
  askNoAck: boolean;
  rxDr: boolean;
  txDs: boolean;
  txDf: boolean;
  txAddress: string;
  /** The addresses of pipes 0 to 7, open or not. */
  rxAddresses: string[];
  /** The numbers of the open pipes, ascending. */
  openPipes: number[];
}

export interface BatteryServiceSnapshot {
  kind: 'BatteryService';
  data: number;
  /** The service data in lower-case hex. */
  buffer: string;
}

export interface TemperatureServiceSnapshot {
  kind: 'TemperatureService';
  data: number;
  /** The service data in lower-case hex. */
  buffer: string;
}

export interface UrlServiceSnapshot {
  kind: 'UrlService';
  data: string;
  paLevel: number;
  /** The service data in lower-case hex. */
  buffer: string;
}

export type Snapshot =
  | RadioConfigSnapshot
  | BatteryServiceSnapshot
  | TemperatureServiceSnapshot
  | UrlServiceSnapshot;

/** A plain-data copy of a tevra object. Throws a `TypeError` for anything else. */
export declare function snapshot(value: RadioConfig): RadioConfigSnapshot;
export declare function snapshot(value: BatteryService): BatteryServiceSnapshot;
export declare function snapshot(value: TemperatureService): TemperatureServiceSnapshot;
export declare function snapshot(value: UrlService): UrlServiceSnapshot;
export declare function snapshot(
  value: RadioConfig | BatteryService | TemperatureService | UrlService,
): Snapshot;
