// Type-checked use of Transceiver#advertise and #scan. Each
// `@ts-expect-error` line names the error it must raise.
import { SimulatedAir, Transceiver, type ScanResult, type ScanStats } from 'tevra/transceiver';
import { PaLevel } from 'tevra';
import { beacon, type ReceivedAdvertisement } from 'tevra/advertising';

async function main(): Promise<void> {
  const air = new SimulatedAir({ noisePerSecond: 100 });
  const radio = await Transceiver.open({ simulate: air });
  const frames = beacon({ macAddress: 'c1:a2:a3:a4:a5:a6', shortName: 'tv' });
  const url = beacon({ macAddress: 'c1:a2:a3:a4:a5:a6' });
  const done: void = await radio.advertise(frames, { intervalMs: 100, paLevel: PaLevel.Low, signal: AbortSignal.timeout(10) });
  await radio.advertise([frames, url]);
  // @ts-expect-error TS2322: a frame needs its channel
  await radio.advertise([{ payload: Buffer.alloc(32) }]);
  // @ts-expect-error TS2322: not an advertising channel
  radio.scan({ channels: [36] });
  const scanning = radio.scan({ channels: [37, 39], dwellMs: 50, duplicates: false, signal: AbortSignal.timeout(10) });
  for await (const heard of scanning) {
    const { channel, time, pdu, advertisement }: ScanResult = heard;
    const index: 37 | 38 | 39 = channel;
    const parsed: ReceivedAdvertisement = advertisement;
    void [index, time as bigint, pdu as Buffer, parsed.shortName];
  }
  const stats: ScanStats = scanning.stats;
  const counts: number = stats.frames + stats.duplicates + stats.noise + stats.crcFailures;
  // @ts-expect-error TS2540: the counts are read-only
  scanning.stats.noise = 0;
  void [done, counts];
  await radio.close();
}

void main;
