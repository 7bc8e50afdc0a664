// The embedded sink of a gateway without a broker: each message as a line
// of JSON, { topic, message }, and commands as lines of JSON,
// { command: 'tx' or 'advertise', ... }, from an input stream.
'use strict';

const readline = require('node:readline');
const { commandObject } = require('./messages');

// A sink over `write(line)` (a function, or a stream's write) and, if given,
// `input`, a readable stream of command lines; the status topic says online
// first and offline last.
function jsonLinesSink({ output, input, topics }) {
  const write = typeof output === 'function' ? output : (line) => output.write(`${line}\n`);
  let lines = null;
  return {
    publish(topic, message) {
      write(JSON.stringify({ topic, message }));
    },
    // `onCommand(kind, command or error)` for each line of the input.
    async start({ onCommand }) {
      write(JSON.stringify({ topic: topics.status, message: 'online' }));
      if (input === undefined) return;
      lines = readline.createInterface({ input, crlfDelay: Infinity });
      lines.on('line', (line) => {
        if (line.trim() === '') return;
        let command;
        try {
          command = commandObject(line);
        } catch (error) {
          onCommand('tx', error);
          return;
        }
        const { command: kind, ...rest } = command;
        onCommand(kind, rest);
      });
    },
    async stop() {
      lines?.close();
      write(JSON.stringify({ topic: topics.status, message: 'offline' }));
    },
  };
}

module.exports = { jsonLinesSink };
