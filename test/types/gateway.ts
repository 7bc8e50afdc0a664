// Type-checked use of tevra/gateway from CommonJS TypeScript. Each
// `@ts-expect-error` line names the error it must raise.
import { startGateway, defaultPrefix, type Gateway, type GatewayOptions } from 'tevra/gateway';
import { SimulatedAir, Transceiver } from 'tevra/transceiver';

async function main(): Promise<void> {
  const air = new SimulatedAir();
  const radio = await Transceiver.open({ simulate: air });
  const scanner = await Transceiver.open({ simulate: air });
  const options: GatewayOptions = {
    mqtt: 'mqtt://localhost:1883', prefix: defaultPrefix('pi'), receive: true, scan: { dwellMs: 20 }, scanner,
    homeAssistant: true, queue: 10, decode: (payload, { pipe }) => ({ level: payload[0], pipe }),
  };
  const gateway: Gateway = startGateway(radio, options);
  const topic: string = gateway.topics.rx(1);
  const dropped: number | undefined = gateway.queue?.dropped;
  startGateway(radio, { output: (line: string) => console.log(line), input: process.stdin });
  // @ts-expect-error TS2322: the queue is a number
  startGateway(radio, { output: process.stdout, queue: '10' });
  // @ts-expect-error TS2345: a transceiver, not a URL
  startGateway('mqtt://localhost');
  await gateway.stop();
  await gateway.done;
  void [topic, dropped];
}

void main;
