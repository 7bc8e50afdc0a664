// The shutdown of every open transceiver for a signal that ends the process.
//
// A signal whose default action ends the process ends it without its exit
// handlers, and with them the native module's, which lower CE: the part
// would go on receiving. While a transceiver is open and the script has no
// listener of its own for such a signal, the layer listens: it shuts every
// open transceiver down (CE low, powered down, the descriptors closed), stops
// listening and raises the signal again, whose default action then ends the
// process as it would have. A listener of the script's own takes the signal
// from the layer, which listens again once the script has none. Signals
// reach the main thread only.
'use strict';

const FATAL_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];
const shutters = new Set(); // of each module: shuts its open transceivers down
let openTransceivers = 0;
let watching = false;

function onFatalSignal(signal) {
  if (process.listenerCount(signal) > 1) return; // the script's own listener came
  for (const shutDown of shutters) shutDown();
  process.removeListener(signal, onFatalSignal);
  process.kill(process.pid, signal);
}

const othersListen = (signal) => process.listeners(signal).some((listener) => listener !== onFatalSignal);

// Listens to each signal that wants it, and to no other.
function updateListening() {
  for (const signal of FATAL_SIGNALS) {
    const wanted = openTransceivers > 0 && !othersListen(signal);
    const listening = process.listeners(signal).includes(onFatalSignal);
    if (wanted && !listening) process.on(signal, onFatalSignal);
    if (!wanted && listening) process.removeListener(signal, onFatalSignal);
  }
}

function onListenerChange(event, listener) {
  if (listener === onFatalSignal || !FATAL_SIGNALS.includes(event)) return;
  // After the change: a new listener is added once its event returns.
  queueMicrotask(updateListening);
}

// A transceiver opened (1) or closed (-1).
function countOpen(change) {
  openTransceivers += change;
  if (!watching && require('node:worker_threads').isMainThread) {
    watching = true;
    process.on('newListener', onListenerChange);
    process.on('removeListener', onListenerChange);
  }
  if (watching) updateListening();
}

/** `shutDown` runs, on such a signal, for every module of the process. */
function onShutDown(shutDown) {
  shutters.add(shutDown);
}

module.exports = { countOpen, onShutDown };
