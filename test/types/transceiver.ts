// Type-checked use of tevra/transceiver from CommonJS TypeScript. Each
// `@ts-expect-error` line names the error it must raise.
import {
  SimulatedAir, Transceiver, type AirPacket, type Register, type SendResult, type TransceiverError,
} from 'tevra/transceiver';
import { FifoState, RadioConfig } from 'tevra';

async function main(): Promise<void> {
  const air = new SimulatedAir();
  await using radio = await Transceiver.open({ simulate: air });
  const real = await Transceiver.open({ spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 }, irq: { line: 24 } });
  const later: boolean = radio.laterPart;
  await radio.configure(new RadioConfig());
  const sent: SendResult = await radio.send(Buffer.from('hi'), { ack: false });
  const ack: Buffer | null = sent.ackPayload;
  for await (const { pipe, payload, time } of radio.receive({ signal: AbortSignal.timeout(10) })) {
    const bytes: Buffer = payload;
    const when: bigint = time;
    void [pipe, bytes, when];
  }
  const { tx, rx } = await radio.fifo();
  const empty: boolean = tx === FifoState.Empty && rx === FifoState.Empty;
  const power: boolean = await radio.receivedPower();
  await radio.writeAckPayload(1, new Uint8Array([1]));
  await radio.standby();
  await radio.powerDown();
  const registers: Register[] = await radio.registers();
  const rfChannel: Buffer = registers[5].bytes;
  await real.close();
  air.transmit({ channel: 2, address: new Uint8Array([1, 2, 3]), payload: Buffer.alloc(4) });
  for await (const packet of air.packets({ signal: AbortSignal.timeout(10) })) {
    const seen: AirPacket = packet;
    void seen;
  }
  const what: string[] = air.violations().map((violation) => violation.what);
  void [later, ack, empty, power, what, rfChannel];
  const packets = radio.receive();
  await packets.return();
  try {
    await radio.send(Buffer.from('x'));
  } catch (error) {
    const failed = error as TransceiverError;
    const retries: number | undefined = failed.code === 'ERR_TEVRA_NO_ACK' ? failed.retries : undefined;
    void retries;
    // @ts-expect-error TS2367: no such code
    void (failed.code === 'ERR_TEVRA_NOPE');
  }
  // @ts-expect-error TS2339: the loop's stop is no member
  void radio.stopReceive;
  // @ts-expect-error TS2673: the constructor is private
  new Transceiver();
  // @ts-expect-error TS2322: spi must be a string
  await Transceiver.open({ spi: 0, ce: { line: 25 } });
}

void main;
