// A small model of a RadioConfig, kept as decoded settings rather than
// register images, for differential tests against the add-on.
'use strict';

const { settings } = require('../surface');

const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

class RadioModel {
  constructor() {
    Object.assign(this, {
      channel: 76, payloadLength: 32, addressLength: 5, paLevel: 3, dataRate: 0, crcLength: 2,
      lnaEnable: true, autoAck: 63, autoRetryDelay: 5, autoRetryCount: 15,
      dynamicPayloads: false, ackPayloads: false, askNoAck: false,
      rxDr: true, txDs: true, txDf: true,
    });
    this.tx = [0xe7, 0xe7, 0xe7, 0xe7, 0xe7];
    this.pipe0 = [0xe7, 0xe7, 0xe7, 0xe7, 0xe7];
    this.pipe1 = [0xc2, 0xc2, 0xc2, 0xc2, 0xc2];
    this.pipeBytes = [0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8];
    this.open = 0x02;
  }

  set(name, value) {
    switch (name) {
      case 'channel': this.channel = Math.min(value, 125); break;
      case 'addressLength': this.addressLength = clamp(value, 2, 5); break;
      case 'dynamicPayloads':
        this.dynamicPayloads = value;
        if (!value) this.ackPayloads = false;
        break;
      case 'ackPayloads':
        this.ackPayloads = value;
        if (value) { this.dynamicPayloads = true; this.autoAck = 255; }
        break;
      default: this[name] = value;
    }
  }

  setAutoRetries(delay, count) {
    this.autoRetryDelay = Math.min(delay, 15);
    this.autoRetryCount = Math.min(count, 15);
  }

  setTxAddress(bytes) {
    bytes.slice(0, 5).forEach((b, i) => { this.tx[i] = b; });
  }

  setRxAddress(pipe, bytes) {
    if (bytes.length === 0 || pipe >= 8) return;
    this.open |= 1 << pipe;
    if (pipe === 0) bytes.slice(0, 5).forEach((b, i) => { this.pipe0[i] = b; });
    else if (pipe === 1) bytes.slice(0, 5).forEach((b, i) => { this.pipe1[i] = b; });
    else this.pipeBytes[pipe - 2] = bytes[0];
  }

  closeRxPipe(pipe) {
    if (pipe < 8) this.open &= ~(1 << pipe);
  }

  isRxPipeEnabled(pipe) {
    return pipe < 8 && (this.open & (1 << pipe)) !== 0;
  }

  getRxAddress(pipe) {
    let address;
    if (pipe === 0) address = [...this.pipe0];
    else if (pipe === 1) address = [...this.pipe1];
    else {
      const first = pipe < 8 ? this.pipeBytes[pipe - 2] : 0;
      address = [first, ...this.pipe1.slice(1)];
    }
    return address;
  }

  txAddress() {
    return [...this.tx];
  }
}

// The members that read one setting: every getter but the address.
RadioModel.settings = settings('RadioConfig');

module.exports = { RadioModel };
