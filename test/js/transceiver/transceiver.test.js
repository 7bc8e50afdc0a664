// Transceiver on the simulated air: two radios that talk (auto-ack,
// retries, acknowledgement payloads, dynamic payloads), a send to nobody,
// a part that does not answer, the checks of every argument, the states a
// call cannot run in, and close with calls pending.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const {
  Transceiver, SimulatedAir, readRegisters, onAir, talking, record, ADDRESS, addon,
} = require('./fixture');

const hex = (bytes) => Buffer.from(bytes).toString('hex');

// The first packet of a receive loop.
async function first(receiving) {
  for await (const packet of receiving) return packet;
  return undefined;
}

describe('two transceivers', () => {
  const cases = [
    { name: 'fixed widths, zero-padded', change: () => {}, payload: [1, 2, 3], expect: hex([1, 2, 3, ...Array(29).fill(0)]) },
    { name: 'dynamic payloads', change: (c) => { c.dynamicPayloads = true; }, payload: [9, 8, 7, 6], expect: '09080706' },
    { name: '1 Mbps, 8-bit CRC, 3-byte addresses', change: (c) => {
      c.dataRate = addon.DataRate.Mbps1;
      c.crcLength = addon.CrcLength.Bit8;
      c.addressLength = 3;
      c.payloadLength = 5;
    }, payload: [5], expect: '0500000000' },
  ];
  for (const { name, change, payload, expect } of cases) {
    it(`talk with auto-ack: ${name}`, async () => {
      const { transceivers: [sender, receiver] } = await onAir(2);
      await sender.configure(talking(change));
      await receiver.configure(talking(change));
      const receiving = receiver.receive();
      // Calls run in order: this one waits until the receiver has listened 130 us.
      await receiver.receivedPower();
      const before = process.hrtime.bigint();
      const sent = await sender.send(Buffer.from(payload));
      assert.deepEqual(sent.ackPayload, null);
      assert.ok(sent.retries >= 0 && sent.retries <= 3);
      const packet = await first(receiving);
      assert.equal(packet.pipe, 1);
      assert.equal(hex(packet.payload), expect);
      assert.equal(typeof packet.time, 'bigint');
      assert.ok(packet.time >= before && packet.time <= process.hrtime.bigint());
    });
  }

  it('carry acknowledgement payloads, and every packet in order while the loop keeps up', async () => {
    const { transceivers: [sender, receiver] } = await onAir(2);
    const config = talking((c) => { c.ackPayloads = true; });
    await sender.configure(config);
    await receiver.configure(config);
    const heard = [];
    const carried = [];
    // Each packet is sent once the loop took the one before: a loop that
    // keeps up, whatever else the machine is doing.
    let tookOne = () => {};
    const listening = (async () => {
      for await (const { payload, ackPayload } of receiver.receive()) {
        heard.push(payload.toString());
        carried.push(ackPayload?.toString() ?? null);
        tookOne();
        if (heard.length === 8) break;
      }
    })();
    const taken = (count) => new Promise((resolve) => {
      tookOne = () => heard.length >= count && resolve();
      tookOne();
    });
    await receiver.receivedPower();
    await receiver.writeAckPayload(1, Buffer.from('ack'));
    const sent = await sender.send(Buffer.from('one'));
    assert.equal(sent.ackPayload.toString(), 'ack');
    for (let n = 2; n <= 8; n++) {
      await taken(n - 1);
      const again = await sender.send(Buffer.from(`p${n}`));
      assert.equal(again.ackPayload, null);
    }
    await listening;
    assert.deepEqual(heard, ['one', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8']);
    // Each item names what its acknowledgement carried back.
    assert.deepEqual(carried, ['ack', null, null, null, null, null, null, null]);
  });

  it('a fourth acknowledgement payload rejects with ERR_INVALID_STATE: the part holds three', async () => {
    const { transceivers: [sender, receiver] } = await onAir(2);
    // Retries to spare: on a loaded machine the simulated air can be late
    // for an acknowledgement, and a send that runs out of them says nothing
    // of the payloads.
    const config = talking((c) => { c.ackPayloads = true; c.setAutoRetries(1, 15); });
    await sender.configure(config);
    await receiver.configure(config);
    for (const text of ['a1', 'a2', 'a3']) await receiver.writeAckPayload(1, Buffer.from(text));
    await assert.rejects(receiver.writeAckPayload(1, Buffer.from('a4')), { code: 'ERR_INVALID_STATE', message: /full/ });
    const receiving = receiver.receive();
    await receiver.receivedPower();
    const acks = [];
    for (let n = 1; n <= 4; n++) acks.push((await sender.send(Buffer.from(`p${n}`))).ackPayload?.toString() ?? null);
    assert.deepEqual(acks, ['a1', 'a2', 'a3', null]);
    const items = [];
    for await (const { ackPayload } of receiving) {
      items.push(ackPayload?.toString() ?? null);
      if (items.length === 4) break;
    }
    assert.deepEqual(items, ['a1', 'a2', 'a3', null]);
  });

  it('an acknowledged send after a loop that left packets in the part: no stale ackPayload, the next loop hears them', async () => {
    const { transceivers: [a, b] } = await onAir(2);
    const config = talking((c) => { c.ackPayloads = true; });
    await a.configure(config);
    await b.configure(config);
    // Nobody reads b's loop: three packets fill its window, three stay in the part.
    const unread = b.receive()[Symbol.asyncIterator]();
    await b.receivedPower();
    for (let n = 1; n <= 6; n++) await a.send(Buffer.from(`old${n}`));
    await unread.return();
    const aHears = a.receive()[Symbol.asyncIterator]();
    await a.receivedPower();
    assert.deepEqual(await b.send(Buffer.from('mine')), { retries: 0, ackPayload: null });
    assert.equal((await aHears.next()).value.payload.toString(), 'mine');
    await aHears.return();
    const again = b.receive()[Symbol.asyncIterator]();
    const heard = [];
    for (let n = 0; n < 3; n++) heard.push((await again.next()).value.payload.toString());
    await again.return();
    assert.deepEqual(heard, ['old4', 'old5', 'old6']);
  });

  it('sends while a loop goes unread keep to its window: what they take out waits, three at most', async () => {
    const { transceivers: [a, b] } = await onAir(2);
    const config = talking((c) => { c.ackPayloads = true; c.askNoAck = true; });
    await a.configure(config);
    await b.configure(config);
    const loop = b.receive();
    const unread = loop[Symbol.asyncIterator]();
    await b.receivedPower();
    // Rounds of three packets in and an acknowledged send out (to nobody
    // listening), which takes the part's packets out.
    for (let round = 0; round < 4; round++) {
      for (let n = 0; n < 3; n++) await a.send(Buffer.from(`p${3 * round + n}`), { ack: false });
      await assert.rejects(b.send(Buffer.from('out')), { code: 'ERR_TEVRA_NO_ACK' });
    }
    // The three of the window, then the three kept; nothing more.
    const heard = [];
    for (;;) {
      const next = await Promise.race([unread.next(), new Promise((resolve) => setTimeout(resolve, 50))]);
      if (next === undefined) break;
      heard.push(next.value.payload.toString());
    }
    await unread.return();
    assert.deepEqual(heard, ['p0', 'p1', 'p2', 'p3', 'p4', 'p5']);
    // The last two rounds' packets, taken out with nowhere to wait.
    assert.deepEqual({ packets: loop.stats.packets, dropped: loop.stats.dropped }, { packets: 6, dropped: 6 });
  });

  it('send while receiving: the loop pauses for the send and goes on', async () => {
    const { transceivers: [a, b] } = await onAir(2);
    await a.configure(talking());
    await b.configure(talking());
    const aHears = a.receive();
    const bHears = b.receive();
    await Promise.all([a.receivedPower(), b.receivedPower()]);
    await a.send(Buffer.from('to b'));
    await b.send(Buffer.from('to a'));
    assert.equal((await first(bHears)).payload.subarray(0, 4).toString(), 'to b');
    assert.equal((await first(aHears)).payload.subarray(0, 4).toString(), 'to a');
  });

  it('send without acknowledgement: no ack asked, resolves once the packet left', async () => {
    const { air, transceivers: [sender, receiver] } = await onAir(2);
    const config = talking((c) => { c.dynamicPayloads = true; c.askNoAck = true; });
    await sender.configure(config);
    await receiver.configure(config);
    const receiving = receiver.receive();
    // Calls run in order: this one waits until the receiver has listened 130 us.
    await receiver.receivedPower();
    const recording = record(air);
    assert.deepEqual(await sender.send(Buffer.from([1]), { ack: false }), { retries: 0, ackPayload: null });
    await first(receiving);
    const packets = await recording.stop(1);
    assert.equal(packets.filter((p) => p.isAck).length, 0);
    assert.equal(packets[0].noAck, true);
  });
});

describe('acknowledgement payloads and the retry delay', () => {
  // With 250 us, 15 bytes fit at 2 Mbps and 5 at 1 Mbps; 500 us fits any length.
  const cases = [
    { rate: 'Mbps2', delay: 0, length: 15, fits: true },
    { rate: 'Mbps2', delay: 0, length: 20, fits: false },
    { rate: 'Mbps1', delay: 0, length: 5, fits: true },
    { rate: 'Mbps1', delay: 0, length: 6, fits: false },
    { rate: 'Mbps2', delay: 1, length: 32, fits: true },
    { rate: 'Mbps1', delay: 1, length: 32, fits: true },
  ];
  for (const { rate, delay, length, fits } of cases) {
    const name = `${length} bytes at ${rate}, ${250 * (delay + 1)} us`;
    it(`${name}: ${fits ? 'returns with the acknowledgement' : 'lost, the send rejects with ERR_TEVRA_NO_ACK'}`, async () => {
      const { transceivers: [sender, receiver] } = await onAir(2);
      const config = talking((c) => {
        c.dataRate = addon.DataRate[rate];
        c.ackPayloads = true;
        c.setAutoRetries(delay, 3);
      });
      await sender.configure(config);
      await receiver.configure(config);
      const heard = [];
      const listening = (async () => {
        for await (const { payload } of receiver.receive()) {
          heard.push(payload.toString());
          if (heard.length === 2) break;
        }
      })();
      await receiver.receivedPower();
      const ack = Buffer.alloc(length, 0xa5);
      await receiver.writeAckPayload(1, ack);
      const sending = sender.send(Buffer.from('first'));
      if (fits) {
        assert.equal(hex((await sending).ackPayload), hex(ack));
      } else {
        await assert.rejects(sending, { code: 'ERR_TEVRA_NO_ACK', message: /after 3 retries/ });
      }
      // The receiver took the packet once, and its payload left with the acknowledgement.
      assert.deepEqual(await sender.send(Buffer.from('next')), { retries: 0, ackPayload: null });
      await listening;
      assert.deepEqual(heard, ['first', 'next']);
      assert.equal((await receiver.fifo()).tx, addon.FifoState.Empty);
    });
  }
});

describe('answers on acknowledgements, written late', () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const text = (bytes) => bytes?.toString() ?? null;

  // The receiver writes the answer to each request only 15 ms after taking
  // it, as a busy or slow machine would. `poll`: the requester then sends
  // polls until an acknowledgement brings the answer; otherwise it sends
  // the next request as soon as the answer has been written.
  async function exchange({ poll }) {
    const { transceivers: [requester, responder] } = await onAir(2);
    // Retries over 60 ms: a loaded machine may leave the responder's loop
    // behind with its receive FIFO full, which acknowledges nothing.
    const config = talking((c) => { c.ackPayloads = true; c.setAutoRetries(15, 15); });
    await requester.configure(config);
    await responder.configure(config);
    const items = [];
    const resolvers = [];
    const written = [1, 2, 3].map(() => new Promise((resolve) => resolvers.push(resolve)));
    const serving = (async () => {
      for await (const { payload, ackPayload } of responder.receive()) {
        items.push([payload.toString(), text(ackPayload)]);
        const request = payload.toString();
        if (request.startsWith('q')) {
          const n = Number(request.slice(1));
          pause(15).then(() => responder.writeAckPayload(1, Buffer.from(`a${n}`))).then(resolvers[n - 1]);
        }
        if (request === 'end') break;
      }
    })();
    await responder.receivedPower();
    const answers = [];
    for (let n = 1; n <= 3; n++) {
      answers.push(text((await requester.send(Buffer.from(`q${n}`))).ackPayload));
      if (poll) {
        let answer = null;
        while (answer === null) {
          await pause(2);
          answer = text((await requester.send(Buffer.from('poll'))).ackPayload);
        }
        answers.push(answer);
      } else {
        await written[n - 1];
      }
    }
    await requester.send(Buffer.from('end'));
    await serving;
    return { answers, items };
  }

  it('without polls each answer rides on the next request: the requester sees them one behind', async () => {
    const { answers, items } = await exchange({ poll: false });
    assert.deepEqual(answers, [null, 'a1', 'a2']);
    assert.deepEqual(items, [['q1', null], ['q2', 'a1'], ['q3', 'a2'], ['end', 'a3']]);
  });

  it('with polls each answer comes back on the first poll after it was written, and the item shows which', async () => {
    const { answers, items } = await exchange({ poll: true });
    assert.deepEqual(answers, [null, 'a1', null, 'a2', null, 'a3']);
    // Polls that came before the answer was written went back empty.
    const carriers = items.filter(([, ack]) => ack !== null);
    assert.deepEqual(carriers, [['poll', 'a1'], ['poll', 'a2'], ['poll', 'a3']]);
    assert.ok(items.filter(([sent, ack]) => sent === 'poll' && ack === null).length >= 1);
    assert.deepEqual(items.filter(([sent]) => sent !== 'poll').map(([sent, ack]) => [sent, ack]),
      [['q1', null], ['q2', null], ['q3', null], ['end', null]]);
  });
});

describe('a send to nobody', () => {
  for (const retries of [0, 2, 5]) {
    it(`rejects with ERR_TEVRA_NO_ACK after exactly ${retries} retries, the radio ready again`, async () => {
      const { air, transceivers: [sender] } = await onAir(1);
      await sender.configure(talking((c) => c.setAutoRetries(0, retries)));
      const recording = record(air);
      await assert.rejects(sender.send(Buffer.from('hello?')), (error) => {
        assert.equal(error.code, 'ERR_TEVRA_NO_ACK');
        assert.equal(error.retries, retries);
        assert.match(error.message, new RegExp(`after ${retries} retries`));
        return true;
      });
      await assert.rejects(sender.send(Buffer.from('again')), { code: 'ERR_TEVRA_NO_ACK' });
      const packets = await recording.stop(2 * (retries + 1));
      assert.equal(packets.length, 2 * (retries + 1));
      assert.deepEqual(await sender.fifo(), { tx: addon.FifoState.Empty, rx: addon.FifoState.Empty });
    });
  }
});

describe('registers()', () => {
  it('decodes every register as the configure in force wrote it', async () => {
    const { transceivers: [transceiver] } = await onAir(1);
    await transceiver.configure(talking((c) => {
      c.channel = 99;
      c.dataRate = addon.DataRate.Kbps250;
      c.paLevel = addon.PaLevel.Low;
      c.addressLength = 4;
      c.crcLength = addon.CrcLength.Bit8;
      c.payloadLength = 9;
      c.setAutoRetries(5, 7);
      c.ackPayloads = true;
      c.dynamicPayloads = true;
    }));
    const registers = await transceiver.registers();
    assert.deepEqual(registers.map(({ address }) => address), Array.from({ length: 0x1e }, (_, address) => address));
    const byName = new Map(registers.map((register) => [register.name, register]));
    const cases = [
      ['config', { maskDataReceived: false, maskDataSent: false, maskMaxRetries: false, crc: 1, powerUp: true, receiver: false }],
      ['address width', { width: 4 }],
      ['retry', { delayMicroseconds: 1500, count: 7 }],
      ['RF channel', { channel: 99, megahertz: 2499 }],
      ['RF setup', { dataRate: addon.DataRate.Kbps250, paLevel: addon.PaLevel.Low, paDbm: -12, continuousCarrier: false, pllLock: false }],
      ['receive pipes enabled', { pipes: [1] }],
      ['transmit address', { address: ADDRESS.subarray(0, 4) }],
      ['receive address pipe 1', { address: ADDRESS.subarray(0, 4) }],
      ['receive address pipe 2', { address: Buffer.from([0xc3, ...ADDRESS.subarray(1, 4)]) }],
      ['dynamic payloads', { pipes: [0, 1, 2, 3, 4, 5] }],
      ['feature', { dynamicPayloads: true, ackPayloads: true, dynamicAck: false }],
      ['FIFO status', { transmit: addon.FifoState.Empty, receive: addon.FifoState.Empty, reuse: false }],
    ];
    for (const [name, fields] of cases) assert.deepEqual(byName.get(name).fields, fields, name);
    assert.ok(Buffer.isBuffer(byName.get('RF channel').bytes));
    assert.equal(hex(byName.get('RF channel').bytes), '63');
    assert.equal(byName.get('retry').meaning, 'up to 7 retransmits, 1500 µs apart');
  });

  for (const [part, rfSetup] of [
    ['later', { dataRate: addon.DataRate.Mbps2, paLevel: 3, paDbm: 0, continuousCarrier: false, pllLock: false }],
    ['older', { dataRate: addon.DataRate.Mbps2, paLevel: 3, paDbm: 0, lnaGain: true, continuousCarrier: false, pllLock: false }],
  ]) {
    it(`decodes the ${part} part's registers at their reset values`, async () => {
      const { transceivers: [transceiver] } = await onAir(1, { part });
      const byName = new Map((await transceiver.registers()).map((register) => [register.name, register]));
      assert.deepEqual(byName.get('RF setup').fields, rfSetup);
      assert.deepEqual(byName.get('status').fields,
        { dataReceived: false, dataSent: false, maxRetries: false, receivePipe: null, transmitFull: false });
      assert.deepEqual(byName.get('received power').fields, { signal: false });
      assert.equal(byName.get('received power').meaning, part === 'later' ? 'no signal above -64 dBm' : 'no carrier');
    });
  }
});

describe('the message of a send that was not acknowledged', () => {
  const shared = /Both ends must share the channel, the data rate, the address and its width, the CRC length, and fixed widths \(the same\) or dynamic payloads; /;
  const receiver = /\. The receiver must be in receive mode, with a pipe open at that address and auto-ack on for it$/;
  const cases = [
    { name: 'fixed widths', change: (c) => { c.payloadLength = 8; },
      used: 'this end sent on channel 40 at 2 Mbps to address a1b2c3d4e5 (5 bytes), with a 2-byte CRC and fixed 8-byte payloads' },
    { name: 'dynamic payloads, a 3-byte address, 1 Mbps, a 1-byte CRC', change: (c) => {
      c.dynamicPayloads = true;
      c.addressLength = 3;
      c.dataRate = addon.DataRate.Mbps1;
      c.crcLength = addon.CrcLength.Bit8;
      c.channel = 7;
    }, used: 'this end sent on channel 7 at 1 Mbps to address a1b2c3 (3 bytes), with a 1-byte CRC and dynamic payload widths' },
    { name: 'never configured', change: null,
      used: "this end was never configured and sent on the part's reset settings, channel 2 at 2 Mbps to address e7e7e7e7e7 (5 bytes), with a 1-byte CRC and fixed payload widths" },
  ];
  for (const { name, change, used } of cases) {
    it(`names what this end used: ${name}`, async () => {
      const { transceivers: [sender] } = await onAir(1);
      if (change) await sender.configure(talking((c) => { c.setAutoRetries(0, 1); change(c); }));
      const error = await sender.send(Buffer.from('hello?')).catch((failure) => failure);
      assert.equal(error.code, 'ERR_TEVRA_NO_ACK');
      assert.match(error.message, /^No acknowledgement after \d+ retries \(the payload was flushed\)\. /);
      assert.match(error.message, shared);
      assert.ok(error.message.includes(`; ${used}. `), error.message);
      assert.match(error.message, receiver);
    });
  }

  it('names the settings of the configure the send was queued after', async () => {
    const { transceivers: [sender] } = await onAir(1);
    const first = sender.send(Buffer.from('a'), { ack: true });
    const configured = sender.configure(talking((c) => { c.setAutoRetries(0, 0); c.channel = 99; }));
    const second = sender.send(Buffer.from('b'));
    const [one, , two] = await Promise.allSettled([first, configured, second]);
    assert.match(one.reason.message, /never configured/);
    assert.match(two.reason.message, /sent on channel 99 at 2 Mbps/);
  });
});

describe('the public surface of a transceiver', () => {
  it('has the documented members only: the receive loop reaches the rest through module symbols', async () => {
    const names = (object) => Object.getOwnPropertyNames(object).sort();
    const documented = ['advertise', 'close', 'configure', 'constructor', 'fifo', 'laterPart', 'powerDown',
      'receive', 'receivedPower', 'registers', 'scan', 'send', 'standby', 'writeAckPayload'];
    let prototype = Transceiver.prototype;
    while (names(prototype).length === 1) prototype = Object.getPrototypeOf(prototype); // a module's subclass
    assert.deepEqual(names(prototype), documented);
    const air = new SimulatedAir();
    const transceiver = await Transceiver.open({ simulate: air });
    try {
      assert.deepEqual(Object.keys(transceiver), []);
      // The loop still stops and takes its credits through them.
      const packets = transceiver.receive();
      await packets.return();
      assert.deepEqual(await packets.next(), { value: undefined, done: true });
    } finally {
      await transceiver.close();
    }
  });
});

describe('open', () => {
  for (const part of ['deadLow', 'deadHigh']) {
    it(`rejects a part that does not answer (${part}) with ERR_TEVRA_NO_TRANSCEIVER`, async () => {
      const air = new SimulatedAir();
      await assert.rejects(Transceiver.open({ simulate: air, part }), (error) => {
        assert.equal(error.code, 'ERR_TEVRA_NO_TRANSCEIVER');
        assert.match(error.message, /^No transceiver answered on simulated:0: every byte read 0x(00|FF)\./);
        assert.match(error.message, /wiring/);
        return true;
      });
    });
  }

  it('tells the later part from the older one', async () => {
    const { transceivers: [later] } = await onAir(1);
    const { transceivers: [older] } = await onAir(1, { part: 'older' });
    assert.equal(later.laterPart, true);
    assert.equal(older.laterPart, false);
    await assert.rejects(older.configure(talking((c) => { c.dataRate = addon.DataRate.Kbps250; })),
      { code: 'ERR_OUT_OF_RANGE', message: /config\.dataRate/ });
    await later.configure(talking((c) => { c.dataRate = addon.DataRate.Kbps250; }));
  });

  it('rejects a missing SPI device in the shape of a system error, with the usual cause', async () => {
    await assert.rejects(Transceiver.open({ spi: '/dev/tevra-no-such-spidev', ce: { line: 25 } }), (error) => {
      assert.equal(error.code, 'ENOENT');
      assert.equal(error.errno, -2);
      assert.equal(error.syscall, 'open');
      assert.equal(error.path, '/dev/tevra-no-such-spidev');
      assert.match(error.message, /dtparam=spi=on/);
      assert.match(error.message, /raspi-config/);
      return true;
    });
  });

  it('resets the part: every register readable, at its reset value', async () => {
    const { transceivers: [transceiver] } = await onAir(1);
    const registers = await readRegisters(transceiver);
    assert.equal(registers.length, 0x1e);
    const byName = Object.fromEntries(registers.map(({ name, bytes }) => [name, hex(bytes)]));
    assert.equal(byName.config, '08');
    assert.equal(byName.status, '0e');
    assert.equal(byName['FIFO status'], '11');
    assert.equal(byName['transmit address'], 'e7e7e7e7e7');
  });
});

describe('arguments', () => {
  const air = new SimulatedAir();
  const openCases = [
    [undefined, TypeError, /"options" argument must be of type object/],
    [{ simulate: {} }, TypeError, /options\.simulate/],
    [{ simulate: air, spi: '/dev/spidev0.0' }, TypeError, /options\.spi/],
    [{ simulate: air, part: 'newest' }, RangeError, /options\.part/],
    [{ simulate: air, reset: 0 }, TypeError, /"options\.reset" property must be of type boolean/],
    [{ spi: '/dev/spidev0.0', ce: 25, reset: 'no' }, TypeError, /"options\.reset" property must be of type boolean/],
    [{ spi: 3, ce: { line: 1 } }, TypeError, /options\.spi/],
    [{ spi: '/dev/spidev0.0' }, TypeError, /options\.ce/],
    [{ spi: '/dev/spidev0.0', ce: { line: -1 } }, RangeError, /options\.ce\.line/],
    [{ spi: '/dev/spidev0.0', ce: { chip: 4, line: 1 } }, TypeError, /options\.ce\.chip/],
    [{ spi: '/dev/spidev0.0', ce: { line: 1 }, speedHz: 10_000_001 }, RangeError, /options\.speedHz/],
    [{ spi: '/dev/spidev0.0', ce: { line: 1 }, speedHz: 0 }, RangeError, /options\.speedHz/],
    [{ spi: '/dev/spidev0.0', ce: { line: 1 }, irq: { line: 1.5 } }, RangeError, /options\.irq\.line/],
    [{ spi: '/dev/spidev0.0', ce: 1.5 }, RangeError, /"options\.ce" is out of range/],
    [{ spi: '/dev/spidev0.0', ce: 0x10000 }, RangeError, /"options\.ce" is out of range/],
    [{ spi: '/dev/spidev0.0', ce: '25' }, TypeError, /"options\.ce" property must be of type object \(\{ chip, line \}\) or number/],
    [{ spi: '/dev/spidev0.0', ce: 25, irq: -1 }, RangeError, /"options\.irq" is out of range/],
  ];
  for (const [options, type, message] of openCases) {
    it(`open refuses ${JSON.stringify(options)?.slice(0, 60)}`, async () => {
      await assert.rejects(Transceiver.open(options), (error) => {
        assert.ok(error instanceof type);
        assert.match(error.code, /^ERR_(INVALID_ARG_TYPE|OUT_OF_RANGE)$/);
        assert.match(error.message, message);
        return true;
      });
    });
  }

  const configureCases = [
    ['a 2-byte address', (c) => { c.addressLength = 2; }, /config\.addressLength/],
    ['a payload length of 0', (c) => { c.payloadLength = 0; }, /config\.payloadLength/],
    ['a payload length over 32', (c) => { c.payloadLength = 33; }, /config\.payloadLength/],
    ['pipe 6 open', (c) => c.setRxAddress(6, Buffer.from([1])), /pipe 6/],
    ['CRC off with auto-ack', (c) => { c.crcLength = addon.CrcLength.Disabled; }, /config\.crcLength/],
    ['a 250 us retry delay at 250 kbps with auto-ack', (c) => {
      c.dataRate = addon.DataRate.Kbps250;
      c.setAutoRetries(0, 3);
    }, /"config\.autoRetryDelay" is out of range\. It must be from 1 to 15 at DataRate\.Kbps250 .*500 µs.*Received 0$/],
  ];
  for (const [name, change, message] of configureCases) {
    it(`configure refuses ${name} before writing anything`, async () => {
      const { transceivers: [transceiver] } = await onAir(1);
      const before = await readRegisters(transceiver);
      await assert.rejects(transceiver.configure(talking(change)), (error) => {
        assert.ok(error instanceof RangeError);
        assert.equal(error.code, 'ERR_OUT_OF_RANGE');
        assert.match(error.message, message);
        return true;
      });
      assert.deepEqual(await readRegisters(transceiver), before);
    });
  }

  it('configure takes a 250 us retry delay at 250 kbps when no pipe has auto-ack', async () => {
    const { transceivers: [transceiver] } = await onAir(1);
    await transceiver.configure(talking((c) => {
      c.dataRate = addon.DataRate.Kbps250;
      c.setAutoRetries(0, 3);
      c.autoAck = 0;
    }));
    const registers = await readRegisters(transceiver);
    assert.equal(hex(registers[4].bytes), '03'); // retry: 250 us, 3 retransmits
  });

  it('configure reads a subclass through its own getters', async () => {
    class Tuned extends addon.RadioConfig {
      get channel() { return 99; }
    }
    const { transceivers: [transceiver] } = await onAir(1);
    const config = new Tuned();
    await transceiver.configure(config);
    const registers = await readRegisters(transceiver);
    assert.equal(registers[5].bytes[0], 99);
  });

  it('send, writeAckPayload and receive check theirs', async () => {
    const { transceivers: [transceiver] } = await onAir(1);
    await transceiver.configure(talking((c) => { c.payloadLength = 4; c.ackPayloads = false; }));
    await assert.rejects(transceiver.send('text'), { code: 'ERR_INVALID_ARG_TYPE' });
    await assert.rejects(transceiver.send(Buffer.alloc(0)), { code: 'ERR_OUT_OF_RANGE' });
    await assert.rejects(transceiver.send(Buffer.alloc(33)), { code: 'ERR_OUT_OF_RANGE' });
    await assert.rejects(transceiver.send(Buffer.alloc(5)), { code: 'ERR_OUT_OF_RANGE', message: /payload length, 4/ });
    await assert.rejects(transceiver.send(Buffer.alloc(1), { ack: 1 }), { code: 'ERR_INVALID_ARG_TYPE' });
    await assert.rejects(transceiver.send(Buffer.alloc(1), { ack: false }), { code: 'ERR_INVALID_STATE', message: /askNoAck/ });
    await assert.rejects(transceiver.writeAckPayload(6, Buffer.alloc(1)), { code: 'ERR_OUT_OF_RANGE' });
    await assert.rejects(transceiver.writeAckPayload(1, Buffer.alloc(1)), { code: 'ERR_INVALID_STATE' });
    assert.throws(() => transceiver.receive({ signal: {} }), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => new Transceiver(), { code: 'ERR_ILLEGAL_CONSTRUCTOR' });
  });
});

describe('coded errors', () => {
  // As Node's own: the code in the first line of the stack, not in `name`.
  it('put their code into the stack as Node does', async () => {
    const { transceivers: [transceiver] } = await onAir(1);
    await transceiver.configure(talking((c) => { c.ackPayloads = false; }));
    const thrown = [];
    try {
      new Transceiver();
    } catch (error) {
      thrown.push(error);
    }
    await transceiver.writeAckPayload(1, Buffer.alloc(1)).catch((error) => thrown.push(error));
    await transceiver.close();
    await transceiver.send(Buffer.alloc(1)).catch((error) => thrown.push(error));
    assert.deepEqual(thrown.map(({ name, code, stack }) => [name, code, stack.split(':')[0]]), [
      ['TypeError', 'ERR_ILLEGAL_CONSTRUCTOR', 'TypeError [ERR_ILLEGAL_CONSTRUCTOR]'],
      ['Error', 'ERR_INVALID_STATE', 'Error [ERR_INVALID_STATE]'],
      ['Error', 'ERR_INVALID_STATE', 'Error [ERR_INVALID_STATE]'],
    ]);
  });
});

describe('states', () => {
  it('refuses a second receive and configure, standby or powerDown while receiving', async () => {
    const { transceivers: [transceiver] } = await onAir(1);
    await transceiver.configure(talking());
    const receiving = transceiver.receive();
    await assert.rejects(transceiver.receive().next(), { code: 'ERR_INVALID_STATE' });
    await assert.rejects(transceiver.configure(talking()), { code: 'ERR_INVALID_STATE' });
    await assert.rejects(transceiver.standby(), { code: 'ERR_INVALID_STATE' });
    await assert.rejects(transceiver.powerDown(), { code: 'ERR_INVALID_STATE' });
    assert.equal(typeof await transceiver.receivedPower(), 'boolean');
    await receiving.return();
    await transceiver.configure(talking());
    await transceiver.standby();
    await transceiver.powerDown();
  });

  it('leaving the loop by its signal rejects with an AbortError and returns the part to standby', async () => {
    const { transceivers: [sender, receiver] } = await onAir(2);
    await sender.configure(talking((c) => c.setAutoRetries(0, 1)));
    await receiver.configure(talking());
    const controller = new AbortController();
    const receiving = receiver.receive({ signal: controller.signal });
    const next = receiving.next();
    controller.abort();
    await assert.rejects(next, { name: 'AbortError' });
    // Standby: it no longer hears (nor acknowledges).
    await assert.rejects(sender.send(Buffer.from('gone?')), { code: 'ERR_TEVRA_NO_ACK' });
  });

  it('close rejects every pending call with an AbortError, then anything with ERR_INVALID_STATE', async () => {
    const { transceivers: [transceiver] } = await onAir(1);
    await transceiver.configure(talking());
    const receiving = transceiver.receive();
    const waiting = receiving.next();
    const calls = [transceiver.send(Buffer.from('x')), transceiver.fifo(), transceiver.receivedPower()];
    const closed = transceiver.close();
    for (const call of [waiting, ...calls]) await assert.rejects(call, { name: 'AbortError' });
    await closed;
    await transceiver.close();
    await assert.rejects(transceiver.fifo(), { code: 'ERR_INVALID_STATE' });
    await assert.rejects(transceiver.configure(talking()), { code: 'ERR_INVALID_STATE' });
    await assert.rejects(transceiver.receive().next(), { code: 'ERR_INVALID_STATE' });
  });

  it('await using closes it', async () => {
    const { air, transceivers: [listener] } = await onAir(1);
    await listener.configure(talking((c) => c.setAutoRetries(0, 0)));
    const transceiver = await Transceiver.open({ simulate: air });
    await transceiver[Symbol.asyncDispose]();
    await assert.rejects(transceiver.fifo(), { code: 'ERR_INVALID_STATE' });
  });

  it('works without an interrupt line, polling the status', async () => {
    const { transceivers: [sender, receiver] } = await onAir(2, { irq: false });
    await sender.configure(talking());
    await receiver.configure(talking());
    const receiving = receiver.receive();
    await receiver.receivedPower();
    await sender.send(Buffer.from('polled'));
    assert.equal((await first(receiving)).payload.subarray(0, 6).toString(), 'polled');
  });
});

describe('SimulatedAir', () => {
  it('carries a packet put on the air from outside to a receiver, and shows it in packets()', async () => {
    const { air, transceivers: [receiver] } = await onAir(1);
    await receiver.configure(talking((c) => {
      c.autoAck = 0;
      c.crcLength = addon.CrcLength.Disabled;
      c.payloadLength = 4;
    }));
    const receiving = receiver.receive();
    await receiver.receivedPower();
    const recording = record(air);
    air.transmit({ channel: 40, dataRate: 1, address: ADDRESS, payload: Buffer.from([1, 2, 3, 4]) });
    assert.equal(hex((await first(receiving)).payload), '01020304');
    const [packet] = await recording.stop(1);
    assert.equal(packet.channel, 40);
    assert.equal(hex(packet.address), hex(ADDRESS));
    assert.equal(typeof packet.time, 'bigint');
  });

  // A 1 Mbps listener on channel 40: any signal there, whatever its data rate
  // or address, sets the received-power bit.
  const signals = [
    { name: '2 Mbps to another address', channel: 40, dataRate: 1, power: true },
    { name: '250 kbps', channel: 40, dataRate: 2, power: true },
    { name: 'another channel', channel: 41, dataRate: 0, power: false },
  ];
  for (const { name, channel, dataRate, power } of signals) {
    it(`receivedPower after a packet at ${name}: ${power}`, async () => {
      const { air, transceivers: [receiver] } = await onAir(1);
      await receiver.configure(talking((c) => { c.dataRate = addon.DataRate.Mbps1; }));
      const receiving = receiver.receive();
      assert.equal(await receiver.receivedPower(), false);
      air.transmit({ channel, dataRate, address: Buffer.from([1, 2, 3]), payload: Buffer.from([1, 2, 3, 4]) });
      await new Promise((resolve) => setTimeout(resolve, 2)); // past its air time
      assert.equal(await receiver.receivedPower(), power);
      await receiving.return();
    });
  }

  it('checks what transmit takes', () => {
    const air = new SimulatedAir();
    assert.throws(() => air.transmit({ channel: 126, address: ADDRESS, payload: Buffer.alloc(1) }), { code: 'ERR_OUT_OF_RANGE' });
    assert.throws(() => air.transmit({ channel: 1, address: Buffer.alloc(2), payload: Buffer.alloc(1) }), { code: 'ERR_OUT_OF_RANGE' });
    assert.throws(() => air.transmit({ channel: 1, address: ADDRESS, payload: 'x' }), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => new SimulatedAir({ noisePerSecond: -1 }), { code: 'ERR_OUT_OF_RANGE' });
  });
});
