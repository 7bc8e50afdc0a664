/// <reference types="node" />
// Declarations of tevra/gateway: a transceiver's packets and the BLE
// advertisements around it bridged to an MQTT broker or to JSON lines.
import type { Readable, Writable } from 'node:stream';
import type { ChannelIndex } from './advertising.js';
import type { Transceiver } from './transceiver.js';

/** The members of an MQTT.js client that a gateway uses. */
export interface MqttClientLike {
  connected: boolean;
  options: { reconnectPeriod?: number };
  publish(topic: string, message: string, options: { qos: 1; retain: boolean }, callback: (error?: Error) => void): unknown;
  subscribe(topics: string[], options: { qos: 1 }, callback: (error?: Error | null) => void): unknown;
  on(event: string, listener: (...args: any[]) => void): unknown;
  off(event: string, listener: (...args: any[]) => void): unknown;
  end(force?: boolean, options?: object, callback?: () => void): unknown;
}

export interface GatewayScanOptions {
  channels?: ChannelIndex[];
  dwellMs?: number;
  duplicates?: boolean;
}

export interface GatewayOptions {
  /** A broker URL (`mqtt://host:1883`, `mqtts://...`; the `mqtt` package must be installed) or an MQTT.js client of your own. */
  mqtt?: string | MqttClientLike;
  /** With a URL: the client id. */
  clientId?: string;
  /** With MQTT: what the client reports (a refused connection or login, or a broker that closed the connection), which the gateway tries again. */
  onError?: (error: Error) => void;
  /** With MQTT: called each time the gateway is online (connected, subscribed, `online` published), the first time too. */
  onConnect?: () => void;
  /** Without `mqtt`: each message as a JSON line `{ topic, message }`. */
  output?: ((line: string) => void) | Writable;
  /** Without `mqtt`: commands as JSON lines `{ command: 'tx' | 'advertise', ... }`. */
  input?: Readable;
  /** The topics' prefix; default `tevra/<hostname>`. */
  prefix?: string;
  /** Publish the packets `transceiver` receives (configure it first). Default `false`. */
  receive?: boolean;
  /** Publish the advertisements a scan hears. Default `false`. */
  scan?: boolean | GatewayScanOptions;
  /** The transceiver that scans; default `transceiver`, which must then not receive. */
  scanner?: Transceiver;
  /** The transceiver that advertise commands use; default the scanning one (alternating with its scan), else `transceiver` when it does not receive. */
  advertiser?: Transceiver;
  /** Home Assistant discovery for battery and temperature sensors: `true` (prefix `homeassistant`) or the prefix. */
  homeAssistant?: boolean | string;
  /** Messages kept while the broker is away, 0 to 1,000,000; default 1000. */
  queue?: number;
  /** Your own decoding of a packet's payload: its result is published as `value`. */
  decode?: (payload: Buffer, info: { pipe: number }) => unknown;
}

export interface GatewayTopics {
  readonly prefix: string;
  readonly status: string;
  readonly overflow: string;
  rx(pipe: number): string;
  ble(macAddress: Uint8Array): string;
  readonly tx: string;
  readonly txResult: string;
  readonly advertise: string;
  readonly advertiseResult: string;
}

export interface Gateway {
  readonly topics: GatewayTopics;
  readonly stats: { packets: number; advertisements: number; commands: number; sent: number; failed: number };
  /** With MQTT: what was published, queued while the broker was away, dropped (the queue's overflow, and what still waited at `stop()`), the reconnects, and whether the client is connected now; `null` for JSON lines. */
  readonly queue: { published: number; queued: number; dropped: number; reconnects: number; readonly connected: boolean } | null;
  /** Settles when the gateway stopped; rejects when a transceiver failed. */
  readonly done: Promise<void>;
  /** Stops the loops and the advertising, publishes `offline`; the transceivers stay open. */
  stop(): Promise<void>;
}

export function startGateway(transceiver: Transceiver, options?: GatewayOptions): Gateway;
/** `tevra/<hostname>`, the host name made one topic level. */
export function defaultPrefix(hostname?: string): string;
