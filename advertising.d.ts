/// <reference types="node" />
// Declarations of tevra/advertising: on-air BLE advertising PDUs for the
// 2.4 GHz radio that `bleConfig()` sets up.
import type { BatteryService, TemperatureService, UrlService } from './index.js';

/** A BLE advertising channel and the radio channel (2400 + n MHz) that carries it. */
export interface AdvertisingChannel {
  readonly index: 37 | 38 | 39;
  /** What `RadioConfig.channel` takes. */
  readonly radioChannel: 2 | 26 | 80;
  /** MHz. */
  readonly frequency: 2402 | 2426 | 2480;
}

/** The advertising channel indices. */
export type ChannelIndex = AdvertisingChannel['index'];

/** Channels 37, 38 and 39, in this order; frozen. */
export declare const CHANNELS: readonly [
  AdvertisingChannel & { readonly index: 37; readonly radioChannel: 2; readonly frequency: 2402 },
  AdvertisingChannel & { readonly index: 38; readonly radioChannel: 26; readonly frequency: 2426 },
  AdvertisingChannel & { readonly index: 39; readonly radioChannel: 80; readonly frequency: 2480 },
];

/** The PDU types that `buildPdu` makes. */
export type BuiltPduType = 'ADV_IND' | 'ADV_NONCONN_IND' | 'ADV_SCAN_IND';

/** The PDU types that `parsePdu` names; other codes come back as their number. */
export type PduType =
  | 'ADV_IND'
  | 'ADV_DIRECT_IND'
  | 'ADV_NONCONN_IND'
  | 'SCAN_REQ'
  | 'SCAN_RSP'
  | 'CONNECT_IND'
  | 'ADV_SCAN_IND';

/** What an advertisement carries. */
export interface AdvertisementFields {
  /** 6 bytes, most significant first: `"c1:a2:a3:a4:a5:a6"`, `"c1a2a3a4a5a6"` or bytes. */
  macAddress: string | Uint8Array;
  /** The TxAdd bit. Default `true`. */
  randomAddress?: boolean;
  /** Default `'ADV_NONCONN_IND'`. */
  type?: BuiltPduType;
  /** The Flags structure, 0 to 255; default 0x06; `null` leaves it out. */
  flags?: number | null;
  /** Shortened Local Name, UTF-8. */
  shortName?: string | null;
  /** TX Power Level, an integer from -127 to 127 dBm. */
  txPower?: number | null;
  /** Service data, or bytes of whole AD structures, in the order given. */
  services?: ReadonlyArray<BatteryService | TemperatureService | UrlService | Uint8Array> | null;
}

/** One AD structure of a received PDU. */
export interface AdStructure {
  type: number;
  data: Buffer;
}

/** A received advertisement; the fields are named as `BlePayload`'s. */
export interface ReceivedAdvertisement {
  type: PduType | number;
  randomAddress: boolean;
  /** 6 bytes, most significant first. */
  macAddress: Buffer;
  flags: number | null;
  /** From a Shortened or Complete Local Name; invalid UTF-8 as U+FFFD. */
  shortName: string | null;
  /** dBm, -128 to 127. */
  txPower: number | null;
  /** The battery level and the received structure. */
  batteryCharge: { data: number; buffer: Buffer } | null;
  /** The IEEE 11073 FLOAT in single precision (NaN, NRes and infinities included). */
  temperature: { data: number; buffer: Buffer } | null;
  /** The Eddystone-URL and its transmit power at 0 m. */
  url: { data: string; paLevel: number; buffer: Buffer } | null;
  /** Every AD structure in order, known or not. */
  structures: AdStructure[];
  /** A length byte ran past the end of the PDU; parsing stopped there. */
  truncated: boolean;
}

/** One channel's frame for the radio. */
export interface BeaconFrame {
  channel: ChannelIndex;
  radioChannel: number;
  /** PDU and CRC, whitened and bit-reversed, zero-padded to `length`. */
  payload: Buffer;
}

/**
 * A legacy advertising PDU: header, AdvA, then Flags, Shortened Local Name,
 * TX Power Level and the services. At most 31 bytes of advertising data
 * (a `RangeError` beyond).
 */
export declare function buildPdu(fields: AdvertisementFields): Buffer;

/** The 3 CRC octets of a PDU (every byte given) as they go on air. */
export declare function crc(pdu: Uint8Array): Buffer;

/**
 * PDU and CRC, whitened for the channel and bit-reversed for a radio that
 * sends each byte most significant bit first. The PDU may be at most 29 bytes.
 */
export declare function toRadioPayload(pdu: Uint8Array, channel: ChannelIndex): Buffer;

/**
 * The PDU (without CRC) of what the radio received on the channel, or `null`
 * when it is shorter than its header says or its CRC does not match.
 */
export declare function fromRadioPayload(payload: Uint8Array, channel: ChannelIndex): Buffer | null;

/** Decodes a PDU; bytes after its declared length are ignored. */
export declare function parsePdu(pdu: Uint8Array): ReceivedAdvertisement;

/** For each channel of `CHANNELS`, the radio payload of the advertisement. */
export declare function beacon(
  fields: AdvertisementFields,
  options?: { length?: number },
): [BeaconFrame, BeaconFrame, BeaconFrame];

/** 6 random bytes whose two top bits are 11: a random static address. */
export declare function randomStaticAddress(): Buffer;
