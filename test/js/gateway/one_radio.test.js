// A gateway on one radio that scans: its advertise commands go out between
// the scan's hops, and the scan keeps publishing what it hears.
'use strict';

const assert = require('node:assert/strict');
const { PassThrough } = require('node:stream');
const { describe, it } = require('node:test');
const { openOnAir } = require('./fixture');
const { startGateway } = require('../../../gateway');
const { beacon } = require('../../../advertising');

// Items of `iterator` until one whose advertisement `match` accepts.
async function heardBy(iterator, match) {
  for (let next = await iterator.next(); !next.done; next = await iterator.next()) {
    if (match(next.value.advertisement)) return next.value;
  }
  return null;
}

describe('a gateway on one radio', () => {
  it('advertises on the radio it scans with, alternating, and goes on publishing', async () => {
    const { transceivers: [radio, neighbour, listener] } = await openOnAir(3);
    const lines = [];
    const waiting = [];
    const next = (match) => new Promise((resolve) => {
      const found = lines.find(match);
      if (found) resolve(found);
      else waiting.push({ match, resolve });
    });
    const output = (line) => {
      const parsed = JSON.parse(line);
      lines.push(parsed);
      for (const wait of waiting.filter(({ match }) => match(parsed))) {
        waiting.splice(waiting.indexOf(wait), 1);
        wait.resolve(parsed);
      }
    };
    const input = new PassThrough();
    const neighbours = assert.rejects(neighbour.advertise(beacon({ macAddress: 'c1:00:00:00:00:0a', shortName: 'nb' }),
      { intervalMs: 20, signal: AbortSignal.timeout(8000) }), { name: 'AbortError' });
    const gateway = startGateway(radio, { output, input, prefix: 'one', scan: { dwellMs: 10 } });
    await next(({ topic }) => topic === 'one/ble/c1000000000a');
    input.write(`${JSON.stringify({ command: 'advertise', id: 3, mac: 'c1:00:00:00:00:0b', name: 'gw', intervalMs: 20 })}\n`);
    const { message } = await next(({ topic }) => topic === 'one/advertise/result');
    assert.deepEqual(message, { id: 3, ok: true, advertising: true, intervalMs: 20 });
    const listening = listener.scan({ dwellMs: 10, signal: AbortSignal.timeout(8000) });
    const ours = await heardBy(listening, ({ shortName }) => shortName === 'gw');
    await listening.return();
    assert.equal(Buffer.from(ours?.advertisement.macAddress ?? []).toString('hex'), 'c1000000000b', 'the gateway advertised');
    const before = lines.filter(({ topic }) => topic === 'one/ble/c1000000000a').length;
    await next(({ topic }) => topic === 'one/ble/c1000000000a'
      && lines.filter((line) => line.topic === topic).length > before);
    await gateway.stop();
    await neighbour.close();
    await neighbours;
    assert.deepEqual(lines.at(-1), { topic: 'one/status', message: 'offline' });
  });
});
