// scan() on the simulated air: it hears an advertiser on each channel, decodes
// a frame from another BLE device, counts noise and corrupted frames without
// yielding them, and filters duplicates when asked.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { inspect } = require('node:util');
const v8 = require('node:v8');
const vm = require('node:vm');
const { beacon, buildPdu, parsePdu, toRadioPayload } = require('../../../advertising');
const { addon } = require('../addon');
const { readmeFields, simulatedAir, ended } = require('./ble_air_fixture');

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const RADIO_CHANNEL = { 37: 2, 38: 26, 39: 80 };

// The sample packet of the Bluetooth Core standard: ADV_NONCONN_IND from
// C1:A2:A3:A4:A5:A6 with the advertising data 01 02 03.
const SAMPLE = Buffer.from('4209a6a5a4a3a2c1010203', 'hex');

// A frame as another BLE device sends it: whitened for the channel, on the
// advertising access address, no CRC of the radio's own.
function bleFrame(pdu, channel) {
  const radio = addon.bleConfig();
  return {
    channel: RADIO_CHANNEL[channel],
    address: radio.txAddress.subarray(0, radio.addressLength),
    payload: toRadioPayload(pdu, channel),
  };
}

// Yields of the scan until `until(heard)` or the time runs out (its signal
// aborts: an AbortError).
async function heardUntil(scanning, until = () => false) {
  const heard = [];
  try {
    for await (const item of scanning) {
      heard.push(item);
      if (until(heard)) break;
    }
  } catch (error) {
    if (error.name !== 'AbortError') throw error;
  }
  return heard;
}

// A full garbage collection on demand: global.gc (--expose-gc), Bun's, or
// V8's made available now; undefined where the runtime has none.
function fullGc() {
  if (typeof globalThis.gc === 'function') return globalThis.gc;
  if (typeof globalThis.Bun?.gc === 'function') return () => globalThis.Bun.gc(true);
  try {
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc');
    return typeof gc === 'function' ? gc : undefined;
  } catch {
    return undefined;
  }
}
const gc = fullGc();

describe('scan', () => {
  for (const channel of [37, 38, 39]) {
    it(`hears an advertiser within a second on channel ${channel}`, async () => {
      const { air, transceivers: [advertiser, scanner] } = await simulatedAir(2);
      const signal = AbortSignal.timeout(1000);
      const fields = readmeFields()[0];
      const advertising = ended(advertiser.advertise(beacon(fields), { signal }));
      const start = process.hrtime.bigint();
      const [first] = await heardUntil(scanner.scan({ channels: [channel], signal }), () => true);
      assert.ok(first, 'heard within a second');
      assert.equal(first.channel, channel);
      assert.equal(typeof first.time, 'bigint');
      assert.ok(first.time >= start && first.time <= process.hrtime.bigint());
      assert.equal(hex(first.pdu), hex(buildPdu(fields)));
      assert.deepEqual(first.advertisement, parsePdu(buildPdu(fields)));
      await advertising;
      assert.deepEqual(air.violations(), []);
    });
  }

  it('decodes a frame of another BLE device; counts noise and a corrupted frame without yielding them', async () => {
    const { air, transceivers: [scanner] } = await simulatedAir(1);
    const scanning = scanner.scan({ channels: [38], dwellMs: 60000, signal: AbortSignal.timeout(5000) });
    const good = bleFrame(SAMPLE, 38);
    // Sent again until the scanner listens.
    const first = scanning.next();
    const again = setInterval(() => air.transmit(good), 10);
    const { value } = await first.finally(() => clearInterval(again));
    assert.equal(hex(value.pdu), hex(SAMPLE));
    assert.deepEqual(value.advertisement.structures, parsePdu(SAMPLE).structures);
    assert.equal(value.advertisement.type, 'ADV_NONCONN_IND');

    const corrupted = { ...good, payload: Buffer.from(good.payload) };
    corrupted.payload[5] ^= 0x10;
    // A header that declares 240 bytes: more than any payload holds, noise;
    // and a PDU whose CRC holds but that has no room for an address.
    const noise = { ...good, payload: toRadioPayload(Buffer.from([0x42, 0xf0]), 38) };
    const short = bleFrame(Buffer.from([0x42, 0x02, 0xaa, 0xbb]), 38);
    const last = Buffer.from(SAMPLE);
    last[10] = 0x04;
    const before = { noise: scanning.stats.noise, crcFailures: scanning.stats.crcFailures };
    // One at a time: the part's receive FIFO holds three.
    for (const frame of [noise, short, corrupted, bleFrame(last, 38)]) {
      air.transmit(frame);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    let heard;
    do ({ value: heard } = await scanning.next()); while (hex(heard.pdu) === hex(SAMPLE));
    assert.equal(hex(heard.pdu), hex(last));
    const { noise: noisy, crcFailures } = scanning.stats;
    assert.deepEqual({ noise: noisy - before.noise, crcFailures: crcFailures - before.crcFailures },
      { noise: 2, crcFailures: 1 });
    // What console.log prints: every count, the getters' too.
    const { frames } = scanning.stats;
    assert.equal(inspect(scanning.stats),
      `ScanStats { frames: ${frames}, duplicates: 0, noise: ${noisy}, crcFailures: ${crcFailures} }`);
    await scanning.return();
  });

  it('hears only the channels it is given', async () => {
    const { air, transceivers: [scanner] } = await simulatedAir(1);
    const scanning = scanner.scan({ channels: [37], signal: AbortSignal.timeout(300) });
    const other = Buffer.from(SAMPLE);
    other[10] = 0x05;
    const sending = setInterval(() => {
      air.transmit(bleFrame(SAMPLE, 37));
      air.transmit(bleFrame(other, 38));
    }, 10);
    const heard = await heardUntil(scanning).finally(() => clearInterval(sending));
    assert.ok(heard.length > 0);
    for (const { channel, pdu } of heard) assert.deepEqual([channel, hex(pdu)], [37, hex(SAMPLE)]);
    assert.equal(scanning.stats.crcFailures, 0);
  });

  it('with duplicates: false, yields an address with given advertising data once', async () => {
    const { transceivers: [advertiser, scanner] } = await simulatedAir(2);
    const signal = AbortSignal.timeout(600);
    const [sensors, url] = readmeFields();
    const other = { ...sensors, macAddress: 'c1:00:00:00:00:02' };
    const advertising = ended(advertiser.advertise([beacon(sensors), beacon(url), beacon(other)], { intervalMs: 20, signal }));
    const scanning = scanner.scan({ channels: [37], duplicates: false, signal });
    const heard = await heardUntil(scanning);
    await advertising;
    const names = heard.map(({ pdu }) => hex(pdu)).sort();
    assert.deepEqual(names, [sensors, url, other].map((fields) => hex(buildPdu(fields))).sort());
    assert.ok(scanning.stats.duplicates > 0 && scanning.stats.frames === 3 + scanning.stats.duplicates, JSON.stringify(scanning.stats));
  });

  it('yields every frame by default, and hops across the channels it is given', async () => {
    const { transceivers: [advertiser, scanner] } = await simulatedAir(2);
    const signal = AbortSignal.timeout(700);
    const advertising = ended(advertiser.advertise(beacon(readmeFields()[0]), { intervalMs: 20, signal }));
    const heard = await heardUntil(scanner.scan({ channels: [39, 37], dwellMs: 50, signal }));
    await advertising;
    assert.ok(heard.length > 10, `${heard.length} frames`);
    const channels = new Set(heard.map(({ channel }) => channel));
    assert.deepEqual([...channels].sort(), [37, 39]);
  });

  it('keeps hopping after a full garbage collection', { skip: !gc && 'this runtime cannot force a garbage collection' }, async () => {
    const { transceivers: [advertiser, scanner] } = await simulatedAir(2);
    const signal = AbortSignal.timeout(700);
    const advertising = ended(advertiser.advertise(beacon(readmeFields()[0]), { intervalMs: 20, signal }));
    const scanning = scanner.scan({ channels: [37, 38], dwellMs: 20, signal });
    let collected;
    setTimeout(() => {
      gc();
      collected = process.hrtime.bigint();
    }, 150);
    const heard = await heardUntil(scanning);
    await advertising;
    const after = heard.filter(({ time }) => collected !== undefined && time > collected + 20_000_000n);
    assert.ok(after.length > 4, `${after.length} frames after the collection`);
    assert.deepEqual([...new Set(after.map(({ channel }) => channel))].sort(), [37, 38]);
  });

  it('rejects with an AbortError when its transceiver closes; refuses a closed one', { timeout: 5000 }, async () => {
    const { transceivers: [scanner] } = await simulatedAir(1);
    const scanning = scanner.scan({ dwellMs: 20 });
    const heard = ended(scanning.next());
    await new Promise((resolve) => setTimeout(resolve, 50));
    await scanner.close();
    await heard;
    assert.deepEqual(await scanning.next(), { value: undefined, done: true });
    await assert.rejects(scanner.scan().next(), { code: 'ERR_INVALID_STATE' });
  });

  it('checks its options when called', async () => {
    const { transceivers: [scanner] } = await simulatedAir(1);
    const cases = [
      [null, TypeError, 'ERR_INVALID_ARG_TYPE', /"options"/],
      [{ channels: [] }, TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.channels"/],
      [{ channels: [2] }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.channels\[0\]"/],
      [{ dwellMs: 0 }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.dwellMs"/],
      [{ dwellMs: 1.5 }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.dwellMs" is out of range\. It must be an integer/],
      [{ dwellMs: 0.5 }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.dwellMs"/],
      [{ channels: new Array(256).fill(37) }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.channels\.length"/],
      [{ duplicates: 'no' }, TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.duplicates"/],
      [{ signal: 1 }, TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.signal"/],
      [{ signal: { aborted: true, addEventListener() {} } }, TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.signal"/],
    ];
    for (const [options, type, code, message] of cases) {
      assert.throws(() => scanner.scan(options), (error) => {
        assert.ok(error instanceof type, `${error}`);
        assert.equal(error.code, code);
        assert.match(error.message, message);
        return true;
      });
    }
  });
});
