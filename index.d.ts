/// <reference types="node" />
// Type declarations of the tevra add-on: `require('tevra')` and
// `import ... from 'tevra'` give the objects declared here.
//
// Each class declares `#private` for the native record that its instances
// carry; it makes the classes nominal, so that, say, a TemperatureService is
// not accepted where a BatteryService is expected.

// ---------------------------------------------------------------------------
// Enumerations: plain objects of numbers. A member crosses the boundary as
// its number, so `rc.paLevel = PaLevel.High` and `rc.paLevel = 2` are the same.

/** Power amplifier level of the transceiver. */
export declare const PaLevel: {
  readonly Min: 0;
  readonly Low: 1;
  readonly High: 2;
  readonly Max: 3;
};
/** A member of {@link PaLevel}: 0 `Min`, 1 `Low`, 2 `High`, 3 `Max`. */
export type PaLevel = (typeof PaLevel)[keyof typeof PaLevel];

/** Air data rate. */
export declare const DataRate: {
  readonly Mbps1: 0;
  readonly Mbps2: 1;
  readonly Kbps250: 2;
};
/** A member of {@link DataRate}: 0 `Mbps1`, 1 `Mbps2`, 2 `Kbps250`. */
export type DataRate = (typeof DataRate)[keyof typeof DataRate];

/** CRC length of a packet. */
export declare const CrcLength: {
  readonly Disabled: 0;
  readonly Bit8: 1;
  readonly Bit16: 2;
};
/** A member of {@link CrcLength}: 0 `Disabled`, 1 `Bit8`, 2 `Bit16`. */
export type CrcLength = (typeof CrcLength)[keyof typeof CrcLength];

/** FIFO occupancy. Exported for completeness; no member takes or returns it. */
export declare const FifoState: {
  readonly Full: 0;
  readonly Empty: 1;
  readonly Occupied: 2;
};
/** A member of {@link FifoState}: 0 `Full`, 1 `Empty`, 2 `Occupied`. */
export type FifoState = (typeof FifoState)[keyof typeof FifoState];

// ---------------------------------------------------------------------------
// Errors

/** The `code` of every error that the add-on throws. */
export type ErrorCode =
  | 'Ok'
  | 'InvalidArg'
  | 'ObjectExpected'
  | 'StringExpected'
  | 'NameExpected'
  | 'FunctionExpected'
  | 'NumberExpected'
  | 'BooleanExpected'
  | 'ArrayExpected'
  | 'GenericFailure'
  | 'PendingException'
  | 'Cancelled'
  | 'EscapeCalledTwice'
  | 'HandleScopeMismatch'
  | 'CallbackScopeMismatch'
  | 'QueueFull'
  | 'Closing'
  | 'BigintExpected'
  | 'DateExpected'
  | 'ArrayBufferExpected'
  | 'DetachableArraybufferExpected'
  | 'WouldDeadlock'
  | 'NoExternalBuffersAllowed'
  | 'Unknown';

/**
 * What the add-on throws: a plain `Error` with a `code`. There is no such
 * class at run time; test `err.code`. (`new BlePayload()` throws an `Error`
 * without a code.)
 */
export interface TevraError extends Error {
  code: ErrorCode;
}

// ---------------------------------------------------------------------------
// Radio configuration

/**
 * Settings of a 2.4 GHz packet radio transceiver. Numbers are unsigned
 * 8-bit: a number above 255 (or negative) throws `GenericFailure`, a
 * non-number throws `NumberExpected`; in-range values are then clamped to
 * what the radio supports. Pipes are numbered 0 to 7.
 */
export declare class RadioConfig {
  #private;
  /** The defaults: channel 76, 1 Mbps, 16-bit CRC, PA Max, 5-byte addresses, pipe 1 open. */
  constructor();

  /** Acknowledgement payloads. `true` also turns on `dynamicPayloads` and sets `autoAck` to 255. */
  get ackPayloads(): boolean;
  set ackPayloads(enabled: boolean);

  /** Address width in bytes, 2 to 5. Assigning 0 to 255 is clamped to 2..5. */
  get addressLength(): number;
  set addressLength(width: number);

  /** Allow packets that ask for no acknowledgement. */
  get askNoAck(): boolean;
  set askNoAck(enabled: boolean);

  /** Automatic acknowledgement, one bit per pipe (bit n: pipe n), 0 to 255. */
  get autoAck(): number;
  set autoAck(mask: number);

  /** Retry count, 0 to 15. Change it with `setAutoRetries`. */
  get autoRetryCount(): number;

  /** Retry delay code, 0 to 15. Change it with `setAutoRetries`. */
  get autoRetryDelay(): number;

  /** RF channel, 0 to 125. Assigning 126 to 255 stores 125. */
  get channel(): number;
  set channel(channel: number);

  /** Closes a receive pipe; its address is kept. Pipes 8 and above are ignored. */
  closeRxPipe(pipe: number): void;

  get crcLength(): CrcLength;
  /** Throws `InvalidArg` for a number that is not a member, `NumberExpected` for a non-number. */
  set crcLength(length: CrcLength);

  get dataRate(): DataRate;
  /** Throws `InvalidArg` for a number that is not a member, `NumberExpected` for a non-number. */
  set dataRate(rate: DataRate);

  /** Dynamic payload lengths. `false` also turns off `ackPayloads`. */
  get dynamicPayloads(): boolean;
  set dynamicPayloads(enabled: boolean);

  /**
   * A new 5-byte copy of a receive pipe's address. Pipes 2 to 7 share bytes
   * 1 to 4 with pipe 1. Closed pipes report their address too.
   */
  getRxAddress(pipe: number): Buffer;

  /** Whether a receive pipe is open. */
  isRxPipeEnabled(pipe: number): boolean;

  /** Low-noise amplifier. */
  get lnaEnable(): boolean;
  set lnaEnable(enabled: boolean);

  get paLevel(): PaLevel;
  /** Throws `InvalidArg` for a number that is not a member, `NumberExpected` for a non-number. */
  set paLevel(level: PaLevel);

  /** Payload length in bytes, 0 to 255, stored unchanged. */
  get payloadLength(): number;
  set payloadLength(length: number);

  /** "Data received" event enabled (unmasked). */
  get rxDr(): boolean;
  set rxDr(enabled: boolean);

  /** Sets the retry delay code and count; each is limited to 15. */
  setAutoRetries(delay: number, count: number): void;

  /**
   * Sets a receive pipe's address and opens the pipe. Pipes 0 and 1 take up
   * to 5 bytes (the leading bytes are replaced); pipes 2 to 7 take the first
   * byte only. An empty address, or a pipe of 8 or more, changes nothing.
   * A non-`Buffer` throws `InvalidArg`.
   */
  setRxAddress(pipe: number, address: Uint8Array): void;

  /** A new 5-byte copy of the transmit address. */
  get txAddress(): Buffer;
  /**
   * Replaces the leading bytes (at most 5); an empty address changes
   * nothing. A non-`Buffer` throws `InvalidArg`.
   */
  set txAddress(address: Uint8Array);

  /** "Data sent failed" (maximum retries) event enabled (unmasked). */
  get txDf(): boolean;
  set txDf(enabled: boolean);

  /** "Data sent" event enabled (unmasked). */
  get txDs(): boolean;
  set txDs(enabled: boolean);
}

/**
 * A new `RadioConfig` set up for BLE advertising: channel 2, 4-byte address
 * 71 91 7D 6B, CRC off, no auto-ack, no retries. Arguments are ignored.
 */
export declare function bleConfig(): RadioConfig;

// ---------------------------------------------------------------------------
// BLE service data

/** Battery Service (0x180F) data: the 5 bytes `04 16 0F 18 <level>`. */
export declare class BatteryService {
  #private;
  constructor();
  /** A new copy of the 5-byte advertising data structure. */
  get buffer(): Buffer;
  /**
   * Battery level, 0 to 255 (not limited to 100). Fractions are cut; above
   * 255 or negative throws `GenericFailure`.
   */
  get data(): number;
  set data(level: number);
}

/**
 * Health Thermometer (0x1809) data: 8 bytes, the temperature as an
 * IEEE 11073 FLOAT with exponent -2.
 */
export declare class TemperatureService {
  #private;
  constructor();
  /** A new copy of the 8-byte advertising data structure. */
  get buffer(): Buffer;
  /**
   * Temperature in degrees, read back in single precision, 0 to 167772.15625.
   * Negative values and NaN store 0; large values saturate or wrap (24-bit mantissa).
   */
  get data(): number;
  set data(degrees: number);
}

/** Eddystone-URL (0xFEAA) frame. */
export declare class UrlService {
  #private;
  constructor();
  /**
   * A new copy of the advertising data structure: 1 byte (`00`) until
   * `data` is assigned, then 6 to 18 bytes.
   */
  get buffer(): Buffer;
  /**
   * The URL. Scheme prefixes and `.com/`-style suffixes are compressed;
   * the body is cut after 12 bytes.
   */
  get data(): string;
  set data(url: string);
  /**
   * Transmit power at 0 m in dBm, -128 to 127 (-25 in a new instance).
   * A plain number, not a `PaLevel`.
   */
  get paLevel(): number;
  set paLevel(dbm: number);
}

/**
 * A decoded received advertisement. Scripts cannot construct one: `new
 * BlePayload()` throws an `Error` without a code.
 */
export declare class BlePayload {
  #private;
  private constructor();
  /** A new `BatteryService` with a copy of the battery data, or null. */
  get batteryCharge(): BatteryService | null;
  /** A new copy of the advertiser's address bytes. */
  get macAddress(): Buffer;
  get shortName(): string | null;
  /** A new `TemperatureService` with a copy of the temperature data, or null. */
  get temperature(): TemperatureService | null;
  /** Transmit power in dBm, -128 to 127, or null. */
  get txPower(): number | null;
  /** A new `UrlService` with a copy of the URL frame, or null. */
  get url(): UrlService | null;
}
