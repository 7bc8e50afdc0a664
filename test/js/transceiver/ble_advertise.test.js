// advertise() on the simulated air: beacon()'s payloads on radio channels 2,
// 26 and 80 in that order, with bleConfig()'s settings, at the interval
// asked plus BLE's random delay; several advertisements in turn; its end.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { beacon } = require('../../../advertising');
const { addon, file: addonFile } = require('../addon');
const { readmeFields, simulatedAir, record, ended } = require('./ble_air_fixture');
const { advertise, scan } = require('../../../lib/ble_air');

const hex = (bytes) => Buffer.from(bytes).toString('hex');

// Advertises `frames` for `ms` and gives what went on air.
async function onAir(options, frames, ms) {
  const { air, transceivers: [transceiver] } = await simulatedAir(1);
  const recording = record(air);
  await ended(transceiver.advertise(frames, { ...options, signal: AbortSignal.timeout(ms) }));
  const packets = await recording.stop();
  assert.deepEqual(air.violations(), []);
  return { packets, transceiver };
}

// The packets in events of three: [channel 37's, 38's, 39's].
function events(packets) {
  const grouped = [];
  for (let i = 0; i < packets.length; i += 3) grouped.push(packets.slice(i, i + 3));
  return grouped;
}

describe('advertise', () => {
  it("puts beacon()'s payloads on radio channels 2, 26 and 80, in that order, as bleConfig() sends", async () => {
    const frames = beacon(readmeFields()[0]);
    const { packets } = await onAir({}, frames, 350);
    assert.equal(packets.length % 3, 0, 'whole events');
    assert.ok(packets.length >= 6, `${packets.length} packets in 350 ms at 100 ms`);
    const radio = addon.bleConfig();
    const address = hex(radio.txAddress.subarray(0, radio.addressLength));
    for (const event of events(packets)) {
      assert.deepEqual(event.map(({ channel }) => channel), [2, 26, 80]);
      event.forEach((packet, i) => {
        assert.equal(hex(packet.payload), hex(frames[i].payload));
        assert.equal(hex(packet.address), address);
        assert.equal(packet.dataRate, 0, '1 Mbps');
        assert.equal(packet.crcLength, 0);
        assert.equal(packet.enhanced, false, 'no control field: no auto-ack, no dynamic payloads');
      });
    }
  });

  it('sends events the interval apart plus a random 0 to 10 ms', async () => {
    const intervalMs = 30;
    const { packets } = await onAir({ intervalMs }, beacon(readmeFields()[0]), 500);
    const starts = events(packets).map(([first]) => Number(first.time) / 1e6);
    const spacing = starts.slice(1).map((start, i) => start - starts[i]);
    assert.ok(spacing.length >= 8, `${spacing.length} spacings`);
    // Measured at the first packet, which leaves after a re-tune whose
    // time varies: an event whose re-tune ran late on a loaded machine
    // shortens the spacing after it by as much, and lengthens the one
    // before by as much as the machine held it up. The median says what
    // the interval is; every event still comes after it, less that slack.
    for (const ms of spacing) assert.ok(ms > intervalMs - 20, `spacing ${ms} ms`);
    const median = spacing.toSorted((a, b) => a - b)[Math.floor(spacing.length / 2)];
    assert.ok(median > intervalMs && median < intervalMs + 10 + 5, `median spacing ${median} ms of ${spacing}`);
    // Uniform delays of 0 to 10 ms: some ms apart among this many.
    assert.ok(Math.max(...spacing) - Math.min(...spacing) > 1, `spacings ${spacing}`);
  });

  it('keeps sending while the event loop is blocked', async () => {
    const { air, transceivers: [transceiver] } = await simulatedAir(1);
    const recording = record(air);
    const running = ended(transceiver.advertise(beacon(readmeFields()[0]), { intervalMs: 20, signal: AbortSignal.timeout(400) }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    const from = process.hrtime.bigint();
    while (process.hrtime.bigint() - from < 200_000_000n); // 200 ms without a turn of the loop
    const to = process.hrtime.bigint();
    await running;
    const during = (await recording.stop()).filter(({ channel, time }) => channel === 2 && time > from && time < to);
    assert.ok(during.length >= 4, `${during.length} events in 200 ms at 20 ms`);
  });

  it('sends several advertisements in turn, one per event', async () => {
    const [first, second] = readmeFields().map((fields) => beacon(fields));
    const { packets } = await onAir({ intervalMs: 20 }, [first, second], 200);
    const sent = events(packets);
    assert.ok(sent.length >= 4, `${sent.length} events`);
    sent.forEach((event, i) => {
      const frames = i % 2 === 0 ? first : second;
      assert.deepEqual(event.map(({ payload }) => hex(payload)), frames.map(({ payload }) => hex(payload)));
    });
  });

  it('sets the power level asked for, leaves the part in standby, and the transceiver usable', async () => {
    const { packets, transceiver } = await onAir({ paLevel: addon.PaLevel.Low }, beacon(readmeFields()[0]), 50);
    assert.equal(packets.length, 3);
    const registers = await require('../../../lib/transceiver').readRegisters(transceiver);
    const byName = Object.fromEntries(registers.map(({ address, bytes }) => [address, bytes]));
    assert.equal((byName[0x06][0] >> 1) & 3, addon.PaLevel.Low, 'RF setup power bits');
    assert.equal(byName[0x00][0] & 0x03, 0x02, 'config: powered up, transmit mode (standby with CE low)');
  });

  it('rejects with an AbortError when the transceiver closes, between events too, and at once for an aborted signal', async () => {
    const { air: first, transceivers: [transceiver] } = await simulatedAir(1);
    const recording = record(first);
    const running = ended(transceiver.advertise(beacon(readmeFields()[0]), { intervalMs: 10240 }));
    while (recording.packets.length < 3) await new Promise((resolve) => setTimeout(resolve, 5));
    await new Promise((resolve) => setTimeout(resolve, 50)); // the first event is over
    await transceiver.close();
    // Not at the next event, 10 s on.
    const late = new Promise((resolve) => { setTimeout(resolve, 2000, 'still running').unref(); });
    assert.equal(await Promise.race([running, late]), undefined, 'ended with an AbortError');
    assert.equal((await recording.stop(3)).length, 3);
    const { air, transceivers: [other] } = await simulatedAir(1);
    const quiet = record(air);
    const reason = new Error('not now');
    await assert.rejects(other.advertise(beacon(readmeFields()[0]), { signal: AbortSignal.abort(reason) }),
      (error) => error.name === 'AbortError' && error.cause === reason);
    assert.deepEqual(await quiet.stop(), []);
    // Closed before it started: refused.
    await assert.rejects(transceiver.advertise(beacon(readmeFields()[0])), { code: 'ERR_INVALID_STATE' });
  });

  it('refuses a scan while it runs, and runs beside a scan of another transceiver', async () => {
    const { transceivers: [one, two] } = await simulatedAir(2);
    const controller = new AbortController();
    const running = ended(one.advertise(beacon(readmeFields()[0]), { signal: controller.signal }));
    await assert.rejects(one.scan().next(), { code: 'ERR_INVALID_STATE' });
    const scanning = two.scan({ signal: controller.signal });
    const { value } = await scanning.next();
    assert.equal(value.advertisement.shortName, 'tv');
    await assert.rejects(advertise(one, beacon(readmeFields()[0])), { code: 'ERR_INVALID_STATE' });
    await scanning.return();
    controller.abort();
    await running;
    // Both free again.
    await ended(one.advertise(beacon(readmeFields()[0]), { signal: AbortSignal.timeout(30) }));
    await ended(scan(one, { signal: AbortSignal.timeout(30) }).next());
  });

  it('alternates with a scan of the same transceiver, which keeps hearing', async () => {
    const { air, transceivers: [scanner, other, listener] } = await simulatedAir(3);
    const names = (heard) => new Set(heard.map(({ advertisement }) => advertisement.shortName));
    // Heard by `iterator` until `name` was among them (the iterator left open).
    async function until(iterator, name) {
      const heard = [];
      for (let next = await iterator.next(); !next.done; next = await iterator.next()) {
        heard.push(next.value);
        if (next.value.advertisement.shortName === name) break;
      }
      return heard;
    }
    const controller = new AbortController();
    const others = ended(other.advertise(beacon({ macAddress: 'C0:FF:EE:00:00:02', shortName: 'ot' }),
      { intervalMs: 20, signal: AbortSignal.timeout(5000) }));
    const scanning = scanner.scan({ dwellMs: 10 });
    await scanning.next();
    const ours = ended(scanner.advertise(beacon({ macAddress: 'C0:FF:EE:00:00:01', shortName: 'us' }),
      { intervalMs: 20, signal: controller.signal }));
    const listening = listener.scan({ dwellMs: 10, signal: AbortSignal.timeout(3000) });
    assert.ok(names(await until(listening, 'us')).has('us'), "the scanner's advertisement went out");
    await listening.return();
    assert.ok(names(await until(scanning, 'ot')).has('ot'), 'the scan goes on hearing');
    controller.abort();
    await ours;
    assert.ok(names(await until(scanning, 'ot')).has('ot'), 'and once the advertising ended');
    await scanning.return();
    await other.close();
    await others;
    assert.deepEqual(air.violations(), []);
  });

  it('takes real AbortSignals only, and stays free after refusing a look-alike', async () => {
    const { air, transceivers: [transceiver] } = await simulatedAir(1);
    const frames = beacon(readmeFields()[0]);
    const lookAlikes = [
      Object.freeze({ aborted: false }),
      { aborted: true, reason: undefined, addEventListener() {}, removeEventListener() {} },
      Object.create(AbortSignal.prototype),
    ];
    for (const signal of lookAlikes) {
      await assert.rejects(transceiver.advertise(frames, { signal }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
    }
    const recording = record(air);
    await ended(transceiver.advertise(frames, { signal: AbortSignal.timeout(30) }));
    assert.equal((await recording.stop()).length, 3, 'not left busy with advertise');
  });

  it("sends a payload's own bytes, whatever its length property says", async () => {
    class Lying extends Uint8Array {
      claimed = 0;
      get length() { return this.claimed; }
    }
    const lying = (bytes, claimed) => Object.assign(new Lying(bytes), { claimed });
    const real = Buffer.from(beacon(readmeFields()[0])[0].payload);
    const { packets } = await onAir({}, [{ channel: 37, payload: lying(real, 1) }], 50);
    assert.deepEqual(packets.map(({ payload }) => hex(payload)), [hex(real)]);
    const { transceivers: [transceiver] } = await simulatedAir(1);
    await assert.rejects(transceiver.advertise([{ channel: 37, payload: lying(Buffer.alloc(40), 32) }]),
      { code: 'ERR_OUT_OF_RANGE', message: /"frames\[0\]\.payload\.length".* Received 40/ });
  });

  it('checks its arguments before touching the radio', async () => {
    const { transceivers: [transceiver] } = await simulatedAir(1);
    const frames = beacon(readmeFields()[0]);
    const cases = [
      [[], {}, TypeError, 'ERR_INVALID_ARG_TYPE', /"frames"/],
      [[{ channel: 36, payload: Buffer.alloc(32) }], {}, RangeError, 'ERR_OUT_OF_RANGE', /"frames\[0\]\.channel"/],
      [[{ channel: 37, payload: 'x' }], {}, TypeError, 'ERR_INVALID_ARG_TYPE', /"frames\[0\]\.payload"/],
      [[{ channel: 37, payload: Buffer.alloc(33) }], {}, RangeError, 'ERR_OUT_OF_RANGE', /"frames\[0\]\.payload\.length"/],
      [[frames[0], frames[0]], {}, RangeError, 'ERR_OUT_OF_RANGE', /"frames"/],
      [[frames, []], {}, TypeError, 'ERR_INVALID_ARG_TYPE', /"frames\[1\]"/],
      [new Array(256).fill(frames), {}, RangeError, 'ERR_OUT_OF_RANGE', /"frames\.length".*at most 255/],
      [frames, { intervalMs: 19 }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.intervalMs".*20 to 10240/],
      [frames, { intervalMs: 10241 }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.intervalMs"/],
      [frames, { intervalMs: '100' }, TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.intervalMs"/],
      [frames, { paLevel: 4 }, RangeError, 'ERR_OUT_OF_RANGE', /"options\.paLevel"/],
      [frames, { signal: {} }, TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.signal"/],
      [frames, null, TypeError, 'ERR_INVALID_ARG_TYPE', /"options"/],
    ];
    for (const [given, options, type, code, message] of cases) {
      await assert.rejects(transceiver.advertise(given, options), (error) => {
        assert.ok(error instanceof type, `${error}`);
        assert.equal(error.code, code);
        assert.match(error.message, message);
        return true;
      });
    }
  });
});

describe('the radio settings of advertising', () => {
  // The suites run against the product and the test build: the layer takes
  // bleConfig() from the add-on the transceiver module was created with and
  // loads no other build of it.
  it('come from the add-on under test, and no other build of it is loaded', async () => {
    await onAir({}, beacon(readmeFields()[0]), 120);
    const builds = Object.keys(require.cache).filter((key) => /tevra_node(_test)?\.node$/.test(key));
    assert.deepEqual(builds, [addonFile]);
  });
});
