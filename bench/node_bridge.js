#!/usr/bin/env node
// A serial-to-web bridge as people write it in Node.js: one SerialPort with a
// ReadlineParser per port, a ws WebSocketServer broadcasting each line as JSON, and mqtt.js
// publishing it. Messages and topics are the Python bridge's, so one listener reads both.
//
// The benchmarks run it beside the hub on the same ports, with the packages of
// bench/node/package-lock.json on NODE_PATH (bench/run installs them).
//
// Usage: node_bridge.js --listen PORT [--mqtt PORT] NAME=DEVICE ...
// Prints "ready" once it serves.
'use strict';

const { parseArgs } = require('node:util');
const mqtt = require('mqtt');
const { SerialPort, ReadlineParser } = require('serialport');
const { WebSocket, WebSocketServer } = require('ws');

const { values: options, positionals: scales } = parseArgs({
  options: { listen: { type: 'string' }, mqtt: { type: 'string' } },
  allowPositionals: true,
});
if (!options.listen || scales.length === 0) {
  console.error('usage: node_bridge.js --listen PORT [--mqtt PORT] NAME=DEVICE ...');
  process.exit(2);
}

const broker = options.mqtt ? mqtt.connect(`mqtt://127.0.0.1:${options.mqtt}`) : null;
const server = new WebSocketServer({ host: '127.0.0.1', port: Number(options.listen) });

function broadcast(message) {
  for (const client of server.clients) {
    if (client.readyState === WebSocket.OPEN) client.send(message);
  }
}

for (const scale of scales) {
  const split = scale.indexOf('=');
  const name = scale.slice(0, split);
  const port = new SerialPort({ path: scale.slice(split + 1), baudRate: 9600 });
  // A port that cannot be opened or fails ends the bridge, with the reason, rather than
  // leaving it to serve the other ports silently.
  port.on('error', (error) => {
    console.error(`node_bridge: ${name}: ${error.message}`);
    process.exit(1);
  });
  port.pipe(new ReadlineParser({ delimiter: '\r\n' })).on('data', (line) => {
    const message = JSON.stringify({ scale: name, time: new Date().toISOString(), raw: line.trim() });
    broadcast(message);
    if (broker) broker.publish(`bridge/${name}/reading`, message);
  });
}

server.on('listening', () => console.log('ready'));
