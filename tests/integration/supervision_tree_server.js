'use strict';
// A server with a process tree for the stop tests: this process writes runtime.lock and starts
// a child, which starts a grandchild in a session of its own; the grandchild listens on $PORT
// and answers every connection with an HTTP status line. Each writes its pid into the data
// folder ("<role>.pid") once it runs.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const role = process.argv[2] || 'server';
const dataDir = process.env.VANTREL_DATA_DIR;
const note = (name, text) => fs.writeFileSync(path.join(dataDir, name), text);

if (role === 'server' || role === 'child') {
  const next = role === 'server' ? 'child' : 'grandchild';
  spawn(process.execPath, [__filename, next], { stdio: 'ignore', detached: next === 'grandchild' });
  if (role === 'server') note('runtime.lock', String(process.pid));
  note(`${role}.pid`, String(process.pid));
  setInterval(() => {}, 1000);
} else {
  net.createServer((socket) => {
    socket.on('error', () => {});
    socket.end('HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n');
  }).listen(Number(process.env.PORT), '127.0.0.1', () => note('grandchild.pid', String(process.pid)));
}
