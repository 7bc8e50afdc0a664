// The tables that the native module exports (jobKinds, settingsLayout,
// partKinds, failureKinds, registerNames) are the only ones the script layer
// goes by: over a module whose tables are renumbered, the layer submits the
// job numbers, writes the settings record, opens the parts, tells apart the
// failure kinds and names the registers as that module has them. The module forwards to the real one,
// translating each call back into the real numbers, and keeps every
// submit() and openSimulated() as the layer made it.
'use strict';

const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { beacon } = require('../../../advertising');
const { createTransceiver, readRegisters, checkIrq } = require('../../../lib/transceiver');
const { native, talking, addon } = require('./fixture');
const { readmeFields } = require('./ble_air_fixture');

const frozen = (object) => Object.freeze(Object.fromEntries(object));

// A table of the numbers 0..n-1 with each moved up by one, the last to 0.
const rotated = (table) => {
  const count = Object.keys(table).length;
  return frozen(Object.entries(table).map(([name, value]) => [name, (value + 1) % count]));
};

// The settings layout with the one-byte settings and the flag bits each
// moved up by one (the last to the first) and the transmit address and pipe
// 0's address swapped; and the record of that layout turned into the real
// one.
function renumberedLayout(real) {
  const fields = Object.entries(real.offsets).filter(([name]) => name !== 'SIZE')
    .sort(([, a], [, b]) => a - b);
  const lengthOf = new Map(fields.map(([name, offset], i) => [name, (fields[i + 1]?.[1] ?? real.offsets.SIZE) - offset]));
  const singles = fields.filter(([name]) => lengthOf.get(name) === 1).length;
  const offsets = Object.fromEntries(fields.map(([name, offset]) => [name, lengthOf.get(name) === 1 ? (offset + 1) % singles : offset]));
  [offsets.TX_ADDRESS, offsets.PIPE0_ADDRESS] = [real.offsets.PIPE0_ADDRESS, real.offsets.TX_ADDRESS];
  offsets.SIZE = real.offsets.SIZE;
  const bits = Object.keys(real.flags).length;
  const flags = frozen(Object.entries(real.flags).map(([name, bit]) => [name, 1 << ((Math.log2(bit) + 1) % bits)]));
  const layout = Object.freeze({ offsets: Object.freeze(offsets), flags });
  const toReal = (record) => {
    const out = Buffer.alloc(real.offsets.SIZE);
    for (const [name] of fields) {
      record.copy(out, real.offsets[name], offsets[name], offsets[name] + lengthOf.get(name));
    }
    out[real.offsets.FLAGS] = 0;
    for (const [name, bit] of Object.entries(flags)) {
      if (record[offsets.FLAGS] & bit) out[real.offsets.FLAGS] |= real.flags[name];
    }
    return out;
  };
  return { layout, toReal };
}

// The real module with tables of its own (above), translated back on the
// way in; `answer(job)`, when it gives an outcome, stands in for the real
// module's for that job (named as jobKinds names it).
function renumbered(answer = () => undefined) {
  const jobKinds = rotated(native.jobKinds);
  const partKinds = rotated(native.partKinds);
  const failureKinds = frozen(Object.keys(native.failureKinds).map((name) => [name, `renamed ${name}`]));
  const registerNames = Object.freeze(native.registerNames.map((name, address) => `${address}: ${name}`));
  const { layout: settingsLayout, toReal } = renumberedLayout(native.settingsLayout);
  const realJob = (job) => native.jobKinds[Object.keys(jobKinds).find((name) => jobKinds[name] === job)];
  const realPart = (part) => native.partKinds[Object.keys(partKinds).find((name) => partKinds[name] === part)];
  const renamed = (failure) => failure && { ...failure, kind: failureKinds[failure.kind] };
  const withSettings = new Set([jobKinds.CONFIGURE, jobKinds.ADVERTISE, jobKinds.SCAN]);
  const submitted = [];
  const opened = [];
  let onEvents = null; // the layer's
  const module = {
    ...native,
    jobKinds,
    partKinds,
    failureKinds,
    settingsLayout,
    registerNames,
    openSimulated(air, part, irq, reset, callback) {
      opened.push(part);
      onEvents = callback;
      return native.openSimulated(air, realPart(part), irq, reset, (outcomes, ...rest) => callback(
        outcomes.map((outcome) => ({ ...outcome, failure: renamed(outcome.failure) })), ...rest));
    },
    submit(handle, id, job, ...args) {
      submitted.push({ job, args });
      const name = Object.keys(jobKinds).find((kind) => jobKinds[kind] === job);
      const outcome = answer(name);
      if (outcome !== undefined) {
        setImmediate(() => onEvents([{ id, ...outcome }], [], undefined, undefined));
        return undefined;
      }
      const [first, ...others] = args;
      return native.submit(handle, id, realJob(job), withSettings.has(job) ? toReal(first) : first, ...others);
    },
  };
  return { module, submitted, opened, ...createTransceiver(module) };
}

const open = [];
afterEach(async () => {
  await Promise.all(open.splice(0).map((transceiver) => transceiver.close()));
});

async function opened(api, options = {}) {
  const transceiver = await api.Transceiver.open({ simulate: new api.SimulatedAir(), ...options });
  open.push(transceiver);
  return transceiver;
}

describe('the tables the native module shares with the script layer', () => {
  it('are frozen, down to the settings layout', () => {
    for (const table of [native.jobKinds, native.settingsLayout, native.settingsLayout.offsets,
      native.settingsLayout.flags, native.partKinds, native.failureKinds, native.registerNames]) {
      assert.ok(Object.isFrozen(table));
    }
  });

  it('are renumbered in the module the tests below go through', () => {
    const { module } = renumbered();
    for (const name of ['jobKinds', 'partKinds', 'failureKinds', 'registerNames']) {
      assert.deepEqual(Object.keys(module[name]), Object.keys(native[name]), name);
      for (const key of Object.keys(native[name])) {
        assert.notEqual(module[name][key], native[name][key], `${name}.${key}`);
      }
    }
    for (const [name, offset] of Object.entries(module.settingsLayout.offsets)) {
      if (!['SIZE', 'PIPE1_ADDRESS', 'PIPE2_ADDRESS'].includes(name)) {
        assert.notEqual(offset, native.settingsLayout.offsets[name], `offsets.${name}`);
      }
    }
    for (const [name, bit] of Object.entries(module.settingsLayout.flags)) {
      assert.notEqual(bit, native.settingsLayout.flags[name], `flags.${name}`);
    }
  });

  it('jobKinds numbers each job as the script layer submits it', async () => {
    const api = renumbered();
    const transceiver = await opened(api);
    const jobOf = async (call) => {
      const before = api.submitted.length;
      await call().catch(() => {});
      return api.submitted[before].job;
    };
    const looped = async (loop) => {
      const controller = new AbortController();
      const next = loop(controller.signal).next();
      controller.abort();
      await next.catch(() => {});
    };
    const seen = {};
    const acks = (c) => { c.dynamicPayloads = true; c.ackPayloads = true; };
    seen.CONFIGURE = await jobOf(() => transceiver.configure(talking(acks)));
    seen.SEND = await jobOf(() => transceiver.send(Buffer.from('x')));
    const receiving = api.submitted.length;
    await looped((signal) => transceiver.receive({ signal }));
    [seen.RECEIVE, seen.STOP_RECEIVE] = api.submitted.slice(receiving).map(({ job }) => job);
    seen.WRITE_ACK_PAYLOAD = await jobOf(() => transceiver.writeAckPayload(1, Buffer.from('a')));
    seen.FIFO = await jobOf(() => transceiver.fifo());
    seen.RECEIVED_POWER = await jobOf(() => transceiver.receivedPower());
    seen.STANDBY = await jobOf(() => transceiver.standby());
    seen.POWER_DOWN = await jobOf(() => transceiver.powerDown());
    seen.READ_REGISTERS = await jobOf(() => readRegisters(transceiver));
    seen.CHECK_IRQ = await jobOf(() => checkIrq(transceiver));
    const advertising = api.submitted.length;
    await transceiver.advertise(beacon(readmeFields()[0]), { signal: AbortSignal.timeout(30) }).catch(() => {});
    [seen.ADVERTISE, seen.STOP_ADVERTISE] = api.submitted.slice(advertising).map(({ job }) => job);
    const scanning = api.submitted.length;
    await looped((signal) => transceiver.scan({ signal }));
    seen.SCAN = api.submitted[scanning].job;
    assert.deepEqual(seen, { ...api.module.jobKinds });
  });

  it('settingsLayout places each setting where the script layer writes it', async () => {
    const api = renumbered();
    const transceiver = await opened(api);
    const { offsets, flags } = api.module.settingsLayout;
    const recordOf = async (config) => {
      await transceiver.configure(config);
      return api.submitted.at(-1).args[0];
    };
    const pipes = [0, 1, 2, 3, 4, 5].map((pipe) => Buffer.from([0x10 + pipe, 0xc2, 0xc3, 0xc4, 0xc5]));
    const config = talking((c) => {
      c.channel = 76;
      c.dataRate = addon.DataRate.Kbps250;
      c.paLevel = addon.PaLevel.Low;
      c.crcLength = addon.CrcLength.Bit8;
      c.addressLength = 4;
      c.payloadLength = 17;
      c.setAutoRetries(6, 9);
      c.autoAck = 0b000110;
      c.txAddress = Buffer.from([0xe1, 0xe2, 0xe3, 0xe4, 0xe5]);
      pipes.forEach((address, pipe) => c.setRxAddress(pipe, address));
      c.closeRxPipe(0);
    });
    const record = await recordOf(config);
    assert.equal(record.length, offsets.SIZE);
    const at = (offset, length = 1) => [...record.subarray(offset, offset + length)];
    assert.deepEqual({
      channel: record[offsets.CHANNEL], dataRate: record[offsets.DATA_RATE],
      paLevel: record[offsets.PA_LEVEL], crcLength: record[offsets.CRC_LENGTH],
      addressWidth: record[offsets.ADDRESS_WIDTH], autoAck: record[offsets.AUTO_ACK],
      retryDelay: record[offsets.RETRY_DELAY], retryCount: record[offsets.RETRY_COUNT],
      payloadLength: record[offsets.PAYLOAD_LENGTH], openPipes: record[offsets.OPEN_PIPES],
    }, {
      channel: 76, dataRate: addon.DataRate.Kbps250, paLevel: addon.PaLevel.Low,
      crcLength: addon.CrcLength.Bit8, addressWidth: 4, autoAck: 0b000110, retryDelay: 6,
      retryCount: 9, payloadLength: 17, openPipes: 0b111110,
    });
    assert.deepEqual(at(offsets.TX_ADDRESS, 5), [0xe1, 0xe2, 0xe3, 0xe4, 0xe5]);
    assert.deepEqual(at(offsets.PIPE0_ADDRESS, 5), [...pipes[0]]);
    assert.deepEqual(at(offsets.PIPE1_ADDRESS, 5), [...pipes[1]]);
    assert.deepEqual(at(offsets.PIPE2_ADDRESS, 4), [0x12, 0x13, 0x14, 0x15]);

    // Each RadioConfig flag sets its own bit, and no other.
    const flagOf = {
      LNA: (c) => { c.lnaEnable = true; },
      DYNAMIC_PAYLOADS: (c) => { c.dynamicPayloads = true; },
      ACK_PAYLOADS: (c) => { c.dynamicPayloads = true; c.ackPayloads = true; },
      ASK_NO_ACK: (c) => { c.askNoAck = true; },
      RX_DR: (c) => { c.rxDr = true; },
      TX_DS: (c) => { c.txDs = true; },
      TX_DF: (c) => { c.txDf = true; },
    };
    assert.deepEqual(Object.keys(flagOf), Object.keys(flags));
    const none = (c) => Object.assign(c, {
      lnaEnable: false, dynamicPayloads: false, ackPayloads: false, askNoAck: false,
      rxDr: false, txDs: false, txDf: false,
    });
    assert.equal((await recordOf(talking(none)))[offsets.FLAGS], 0);
    for (const [name, set] of Object.entries(flagOf)) {
      const expected = name === 'ACK_PAYLOADS' ? flags.ACK_PAYLOADS | flags.DYNAMIC_PAYLOADS : flags[name];
      const written = (await recordOf(talking((c) => { none(c); set(c); })))[offsets.FLAGS];
      assert.equal(written, expected, name);
    }
  });

  it('partKinds numbers each part the script layer names', async () => {
    const api = renumbered();
    const outcomes = {};
    for (const part of Object.keys(native.partKinds)) {
      outcomes[part] = await opened(api, { part }).then((transceiver) => transceiver.laterPart, (error) => error.code);
    }
    assert.deepEqual(api.opened, Object.values(api.module.partKinds));
    assert.deepEqual(outcomes, {
      later: true, older: false, deadLow: 'ERR_TEVRA_NO_TRANSCEIVER', deadHigh: 'ERR_TEVRA_NO_TRANSCEIVER',
    });
  });

  it('failureKinds are the kinds the script layer tells apart', async () => {
    const codes = {
      system: 'EIO', noTransceiver: 'ERR_TEVRA_NO_TRANSCEIVER', noAck: 'ERR_TEVRA_NO_ACK',
      aborted: 'ABORT_ERR', state: 'ERR_INVALID_STATE', part: 'ERR_TEVRA_TRANSCEIVER',
    };
    assert.deepEqual(Object.keys(native.failureKinds), Object.keys(codes));
    let failure = null;
    const api = renumbered((job) => (job === 'FIFO' ? { failure } : undefined));
    const transceiver = await opened(api);
    for (const [name, kind] of Object.entries(api.module.failureKinds)) {
      failure = {
        kind, message: 'failed', errno: 5, syscall: 'ioctl', path: 'simulated:0', device: 'spi', retries: 15,
      };
      await assert.rejects(transceiver.fifo(), { code: codes[name] }, name);
    }
  });

  it('registerNames names each register the script layer reads', async () => {
    const api = renumbered();
    const registers = await readRegisters(await opened(api));
    assert.deepEqual(registers.map(({ address }) => address), [...api.module.registerNames.keys()].slice(0, 0x1e));
    for (const { address, name } of registers) assert.equal(name, api.module.registerNames[address]);
  });
});
