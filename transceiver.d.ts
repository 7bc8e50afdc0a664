/// <reference types="node" />
// Declarations of tevra/transceiver: the 2.4 GHz transceiver driven over
// Linux SPI and GPIO, or a simulated one on a SimulatedAir.
import type { FifoState, PaLevel, RadioConfig } from './index.js';
import type { ChannelIndex, ReceivedAdvertisement } from './advertising.js';

/** A GPIO line: `chip` a path (with a `/`), a name (`'gpiochip0'`) or a label (`'pinctrl-rp1'`). */
export interface GpioLine {
  /** Left out: the first chip labelled as a Raspberry Pi header controller, else `gpiochip0`. */
  chip?: string;
  /** The line offset on that chip, 0 to 65535. */
  line: number;
}

/** A transceiver on the SPI bus and GPIO lines. */
export interface DeviceOptions {
  /** The SPI device, e.g. `'/dev/spidev0.0'`. */
  spi: string;
  /** SPI clock, 1 to 10,000,000 Hz; default 8,000,000. */
  speedHz?: number;
  /** The line wired to CE; a bare number is that line on the default chip, as `{ line }`. */
  ce: GpioLine | number;
  /** The line wired to IRQ, waited on for falling edges; without it the status register is polled every 1 ms while receiving. */
  irq?: GpioLine | number;
  /**
   * `false`: open without the reset, no register written, so that
   * `registers()` reads them as another program left them; `laterPart` is then
   * `true` whichever part it is, and `close()` leaves the part powered as it
   * is (it still lowers CE). Default `true`.
   */
  reset?: boolean;
}

/** A simulated transceiver on a simulated air. */
export interface SimulatedOptions {
  simulate: SimulatedAir;
  /** `false`: the simulated part's interrupt pin is not wired (the driver polls). Default `true`. */
  irq?: boolean;
  /** For tests: the kind of part. Default `'later'`. */
  part?: 'later' | 'older' | 'deadLow' | 'deadHigh';
  /**
   * `false`: open without the reset, no register written, so that
   * `registers()` reads them as another program left them; `laterPart` is then
   * `true` whichever part it is, and `close()` leaves the part powered as it
   * is (it still lowers CE). Default `true`.
   */
  reset?: boolean;
}

export type OpenOptions = DeviceOptions | SimulatedOptions;

export interface SendResult {
  /** Retransmissions the part made (its observe register). */
  retries: number;
  /** The acknowledgement's payload, or `null`. */
  ackPayload: Buffer | null;
}

export interface ReceivedPacket {
  /** The receive pipe, 0 to 5. */
  pipe: number;
  payload: Buffer;
  /** When the packet was taken from the part, on the clock of `process.hrtime.bigint()`. */
  time: bigint;
  /**
   * The acknowledgement payload the part sent back with this packet (the oldest written with
   * `writeAckPayload` for its pipe), or `null` when the acknowledgement went back empty.
   */
  ackPayload: Buffer | null;
}

export interface ReceiveOptions {
  /** Aborting it ends the loop: the pending `next()` rejects with an `AbortError` whose `cause` is the signal's reason. */
  signal?: AbortSignal;
}

/** The receive loop. Leaving it (`break`, `return()`, the signal) returns the part to standby. */
export interface Reception extends AsyncIterableIterator<ReceivedPacket> {
  readonly stats: { packets: number; noise: number; crcFailures: number; dropped: number };
  /** Leaves the loop: the part back in standby, then done. */
  return(value?: unknown): Promise<IteratorResult<ReceivedPacket, undefined>>;
}

/** The `code` of an error that a transceiver's call rejects with (docs/api.md lists when). */
export type TransceiverErrorCode =
  | 'ERR_TEVRA_NO_TRANSCEIVER'
  | 'ERR_TEVRA_NO_ACK'
  | 'ERR_TEVRA_TRANSCEIVER'
  | 'ERR_INVALID_STATE'
  | 'ABORT_ERR'
  | 'ERR_INVALID_ARG_TYPE'
  | 'ERR_INVALID_ARG_VALUE'
  | 'ERR_OUT_OF_RANGE'
  | 'ERR_ILLEGAL_CONSTRUCTOR'
  | 'ENOENT'
  | 'EACCES'
  | 'EBUSY'
  | 'EIO'
  | 'EINVAL'
  | 'EMSGSIZE';

/**
 * What a transceiver's calls reject with: an `Error` with a `code`; a
 * system error has Node's shape too. No class of this name exists at run
 * time: test `error.code`.
 */
export interface TransceiverError extends Error {
  code: TransceiverErrorCode;
  /** `ERR_TEVRA_NO_ACK`: the retransmissions made. */
  retries?: number;
  errno?: number;
  syscall?: string;
  path?: string;
}

export interface FifoStatus {
  tx: FifoState;
  rx: FifoState;
}

/** One channel's frame, as `beacon()` of `tevra/advertising` returns it. */
export interface AdvertisingFrame {
  channel: ChannelIndex;
  /** 1 to 32 bytes, sent as they are. */
  payload: Uint8Array;
}

export interface AdvertiseOptions {
  /** 20 to 10,240 ms from one event to the next (default 100), plus a random 0 to 10 ms each time. */
  intervalMs?: number;
  /** The power level; default `bleConfig()`'s. */
  paLevel?: PaLevel;
  /** Aborting it ends the advertising: the promise rejects with an `AbortError` whose `cause` is the signal's reason. */
  signal?: AbortSignal;
}

export interface ScanOptions {
  /** The channels to listen on, in turn; default `[37, 38, 39]`. */
  channels?: ReadonlyArray<ChannelIndex>;
  /** Milliseconds on each channel, 1 to 60,000; default 100. */
  dwellMs?: number;
  /** `false`: an address with given advertising data is yielded once per scan. Default `true`. */
  duplicates?: boolean;
  /** Aborting it ends the iteration: the pending `next()` rejects with an `AbortError` whose `cause` is the signal's reason. */
  signal?: AbortSignal;
}

/** An advertisement that passed the CRC. */
export interface ScanResult {
  channel: ChannelIndex;
  /** When the payload was taken from the part, on the clock of `process.hrtime.bigint()`. */
  time: bigint;
  /** Header, advertiser address and AD structures, without the CRC. */
  pdu: Buffer;
  /** `parsePdu(pdu)`. */
  advertisement: ReceivedAdvertisement;
}

/** What a scan has received so far; the counts grow while it runs. */
export interface ScanStats {
  /** Frames that passed the CRC, duplicates included. */
  readonly frames: number;
  /** Frames that `duplicates: false` left out. */
  readonly duplicates: number;
  /** Payloads that are no advertisement: a header that declares more than a payload holds, or a PDU too short for an advertiser address. */
  readonly noise: number;
  /** Payloads that could hold a frame but failed the CRC. */
  readonly crcFailures: number;
}

/** What `scan()` returns: iterate it once; `stats` counts as it goes. */
export interface Scan extends AsyncGenerator<ScanResult, void, undefined> {
  readonly stats: ScanStats;
}

/**
 * One transceiver. Every call returns a Promise and runs on the
 * transceiver's own thread, in the order made, one at a time. A call that
 * cannot run in the current state rejects with code `'ERR_INVALID_STATE'`.
 */
/**
 * One register as `registers()` gives it: its `bytes` (1, or 5 for the
 * transmit address and the addresses of pipes 0 and 1), the values its bits
 * hold (`fields`, by register: `{ channel, megahertz }` for `RF channel`,
 * `{ pipes }` for `auto-ack`, `{ address }` as a Buffer cut to the address
 * width for the addresses, `{}` for the test registers; docs/api.md lists
 * them) and those values in words (`meaning`).
 */
export interface Register {
  address: number;
  name: string;
  bytes: Buffer;
  fields: Record<string, boolean | number | null | number[] | Buffer>;
  meaning: string;
}

export declare class Transceiver {
  #private;
  private constructor();

  /**
   * Opens the devices (or a simulated part), resets the part (powered down,
   * both FIFOs flushed, status bits cleared) and checks that it answers.
   * Rejects with `'ERR_TEVRA_NO_TRANSCEIVER'` when nothing answers, and with
   * a system error (`code`, `errno`, `syscall`, `path`) when the system refuses.
   */
  static open(options: OpenOptions): Promise<Transceiver>;

  /** True when the part keeps the 250 kbps data rate bits (the later part). */
  get laterPart(): boolean;

  /**
   * Writes every setting of `config` to the part and reads them back. A
   * setting the part cannot take rejects with a `RangeError`
   * (`'ERR_OUT_OF_RANGE'`) before anything is written.
   */
  configure(config: RadioConfig): Promise<void>;

  /**
   * One packet of 1 to 32 bytes (zero-padded to a fixed payload length).
   * With auto-ack it resolves once acknowledged and rejects with
   * `'ERR_TEVRA_NO_ACK'` when the retries ran out (its message names the
   * link settings this end used and what the receiver must share).
   */
  send(payload: Uint8Array, options?: { ack?: boolean }): Promise<SendResult>;

  /**
   * Receive mode while the loop runs. At most three packets wait between
   * the part and a loop that does not keep up; beyond them the part's own
   * FIFO holds three more and drops the rest.
   */
  receive(options?: ReceiveOptions): Reception;

  /** A payload for the next acknowledgement on `pipe` (0 to 5); needs `ackPayloads`. */
  writeAckPayload(pipe: number, payload: Uint8Array): Promise<void>;

  fifo(): Promise<FifoStatus>;

  /** The received-power bit (carrier detect on the older part). */
  receivedPower(): Promise<boolean>;

  standby(): Promise<void>;
  powerDown(): Promise<void>;

  /**
   * Every register of the part (0x00 to 0x1d), read in one transfer, named
   * and decoded as `tevra probe` prints them.
   */
  registers(): Promise<Register[]>;

  /** CE low, the part powered down, the devices released; pending calls reject with an `AbortError`. */
  close(): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;

  /**
   * BLE advertising events until the signal aborts or the transceiver
   * closes (then it rejects with an `AbortError`, the part in standby; the
   * signal's reason is its `cause`): each event sends the
   * frames of one `beacon()` result on channels 37, 38 and 39, in that
   * order; several results are sent in turn, one per event. The part is set
   * up as `bleConfig()` does, with `paLevel` if given. During a scan on this
   * transceiver the events go out between its hops, on the scan's settings.
   * Rejects with `'ERR_INVALID_STATE'` beside a plain receive loop.
   */
  advertise(
    frames: ReadonlyArray<AdvertisingFrame> | ReadonlyArray<ReadonlyArray<AdvertisingFrame>>,
    options?: AdvertiseOptions,
  ): Promise<void>;

  /**
   * Listens on each channel in turn for `dwellMs` and yields the
   * advertisements that pass the CRC; the un-framing and the CRC check run
   * on the transceiver's thread, and noise and CRC failures are only
   * counted (`stats`). Its first `next()` rejects with `'ERR_INVALID_STATE'`
   * while an advertise runs on this transceiver without a scan.
   */
  scan(options?: ScanOptions): Scan;
}

/** A packet as it went on the simulated air. */
export interface AirPacket {
  channel: number;
  /** 0 1 Mbps, 1 2 Mbps, 2 250 kbps. */
  dataRate: number;
  /** As on air: byte 0 first (the register's low byte). */
  address: Buffer;
  payload: Buffer;
  /** With the 9-bit control field. */
  enhanced: boolean;
  pid: number;
  noAck: boolean;
  crcLength: number;
  /** An acknowledgement sent by a receiver. */
  isAck: boolean;
  /** When it left, on the clock of `process.hrtime.bigint()`. */
  time: bigint;
}

export interface TransmitPacket {
  /** 0 to 125. */
  channel: number;
  /** Default 0 (1 Mbps). */
  dataRate?: number;
  /** 3 to 5 bytes, byte 0 first. */
  address: Uint8Array;
  /** 1 to 32 bytes (0 to 32 when enhanced). */
  payload: Uint8Array;
  enhanced?: boolean;
  pid?: number;
  noAck?: boolean;
  crcLength?: number;
}

export interface Violation {
  time: bigint;
  /** The part's index on the air. */
  part: number;
  what: string;
}

/** A virtual 2.4 GHz band that simulated transceivers in this process share. */
export declare class SimulatedAir {
  #private;
  constructor(options?: { noisePerSecond?: number });
  /** Puts a packet on the air from outside, now. */
  transmit(packet: TransmitPacket): void;
  /** Everything that goes on the air from now on; aborting the signal ends it with an `AbortError`. */
  packets(options?: { signal?: AbortSignal }): AsyncIterableIterator<AirPacket>;
  /** Everything a part was made to do that the datasheet forbids. */
  violations(): Violation[];
}
