'use strict';
// The demo contract server: a small stand-in for the product's local server, in plain Node.js.
//
// What it does for the shell:
//   - listens on 127.0.0.1:$PORT (default 4317) and answers GET /api/boot with 200 and a small
//     JSON body;
//   - serves GET / and other static files from ../public (a short built-in page while
//     public/index.html does not exist), with @WINDOW_ACTION_HOST@ in HTML replaced by the host
//     in ../window-action-host (the copy an installed server carries), else in
//     resources/window-action-host of the repository;
//   - writes into $VANTREL_DATA_DIR (default: ../.local, created when missing) runtime.lock (its
//     process id), server.version ($VANTREL_VERSION, else 0.0.173) and window.key (a fresh key
//     of letters, digits, "-" and "_" at every start);
//   - when the port is taken, says "already running" on standard error and exits with code 1;
//   - prints one line to standard output once it listens.
//
// Behaviour for tests, chosen through the environment:
//   DEMO_START_DELAY_MS=<ms>    wait this long before listening (a slow start)
//   DEMO_EXIT_AT_START=<text>   print <text> (one or more lines) and a few "    at ..." stack
//                               lines to standard error, then exit without listening
//   DEMO_EXIT_CODE=<n>          exit code for DEMO_EXIT_AT_START (default 1)
//   DEMO_HANG=1                 accept connections and read requests but never answer
//   DEMO_MOVE_PENDING=1         keep move-pending.json in the data folder (removed otherwise)
//   DEMO_SERVER_VERSION=<text>  write this into server.version instead (an outdated server)
//   DEMO_RECORD_FILE=<path>     append one JSON line per request received:
//                               {"method":"GET","path":"/?window=...","time":"<ISO 8601>"}

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const SHELL_VERSION = '0.0.173';
const HOST = '127.0.0.1';
const DEFAULT_PORT = 4317;

const serverRoot = path.join(__dirname, '..');
const publicRoot = path.join(serverRoot, 'public');
// An installed copy of this server carries the host file in its own root (the install step puts it
// there); a checkout reads the repository's one.
const windowActionHostFiles = [
  path.join(serverRoot, 'window-action-host'),
  path.join(serverRoot, '..', '..', 'resources', 'window-action-host'),
];

const env = process.env;

function portFromEnvironment() {
  const text = env.PORT;
  if (text === undefined || text === '') return DEFAULT_PORT;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    process.stderr.write(`Invalid PORT: ${JSON.stringify(text)}\n`);
    process.exit(2);
  }
  return port;
}

const port = portFromEnvironment();
const dataDir = env.VANTREL_DATA_DIR ? env.VANTREL_DATA_DIR : path.join(serverRoot, '.local');
const recordFile = env.DEMO_RECORD_FILE || '';

function exitWithStartupError(text) {
  const lines = text.split(/\r?\n/);
  const stack = [
    `    at startServer (${__filename}:1:1)`,
    '    at Module._compile (node:internal/modules/cjs/loader:1256:14)',
    '    at node:internal/main/run_main_module:23:47',
  ];
  process.stderr.write([...lines, ...stack].join('\n') + '\n');
  const code = Number(env.DEMO_EXIT_CODE || '1');
  process.exit(Number.isInteger(code) && code > 0 ? code : 1);
}

// The reserved host of window actions: one file that the shell, the loading page and this
// server share.
function readWindowActionHost() {
  const failures = [];
  for (const file of windowActionHostFiles) {
    try {
      const host = fs.readFileSync(file, 'utf8').split(/\r?\n/)[0].trim();
      if (host) return host;
      failures.push(`${file} holds no host`);
    } catch (error) {
      failures.push(`Cannot read ${file}: ${error.message}`);
    }
  }
  process.stderr.write(failures.join('\n') + '\n');
  return null;
}

const windowActionHost = readWindowActionHost();

const BUILT_IN_PAGE = `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Vantrel demo server</title></head>
<body>
<h1>Vantrel demo server</h1>
<p>The server runs. Window actions go to <code>@WINDOW_ACTION_HOST@</code>.</p>
</body>
</html>
`;

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
};

function withWindowActionHost(html) {
  if (windowActionHost === null) return html;
  return html.split('@WINDOW_ACTION_HOST@').join(windowActionHost);
}

function record(request) {
  if (!recordFile) return;
  const line = JSON.stringify({method: request.method, path: request.url, time: new Date().toISOString()});
  try {
    fs.appendFileSync(recordFile, line + '\n');
  } catch (error) {
    process.stderr.write(`Cannot record the request: ${error.message}\n`);
  }
}

function send(response, status, type, body) {
  response.writeHead(status, {'Content-Type': type, 'Cache-Control': 'no-store', 'Content-Length': Buffer.byteLength(body)});
  response.end(body);
}

// A static file below public/, or null when there is none. Nothing outside public/ is served.
function staticFile(urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const relative = decoded === '/' ? 'index.html' : decoded.replace(/^\/+/, '');
  const file = path.resolve(publicRoot, relative);
  if (file !== publicRoot && !file.startsWith(publicRoot + path.sep)) return null;
  try {
    if (!fs.statSync(file).isFile()) return null;
    return file;
  } catch {
    return null;
  }
}

function handle(request, response) {
  record(request);
  const url = new URL(request.url, `http://${HOST}`);
  const isRead = request.method === 'GET' || request.method === 'HEAD';

  if (url.pathname === '/api/boot') {
    if (!isRead) return send(response, 405, 'text/plain; charset=utf-8', 'Method not allowed\n');
    const body = JSON.stringify({ok: true, version: serverVersion, pid: process.pid});
    return send(response, 200, 'application/json; charset=utf-8', body);
  }
  if (!isRead) return send(response, 405, 'text/plain; charset=utf-8', 'Method not allowed\n');

  const file = staticFile(url.pathname);
  if (file === null) {
    if (url.pathname === '/' || url.pathname === '/index.html')
      return send(response, 200, CONTENT_TYPES['.html'], withWindowActionHost(BUILT_IN_PAGE));
    return send(response, 404, 'text/plain; charset=utf-8', 'Not found\n');
  }
  const extension = path.extname(file).toLowerCase();
  const type = CONTENT_TYPES[extension] || 'application/octet-stream';
  let body;
  try {
    body = fs.readFileSync(file);
  } catch (error) {
    return send(response, 500, 'text/plain; charset=utf-8', `Cannot read the file: ${error.message}\n`);
  }
  if (extension === '.html') body = withWindowActionHost(body.toString('utf8'));
  return send(response, 200, type, body);
}

const serverVersion = env.DEMO_SERVER_VERSION || env.VANTREL_VERSION || SHELL_VERSION;
const windowKey = crypto.randomBytes(24).toString('base64url');

function writeDataFiles() {
  fs.mkdirSync(dataDir, {recursive: true});
  fs.writeFileSync(path.join(dataDir, 'runtime.lock'), String(process.pid));
  fs.writeFileSync(path.join(dataDir, 'server.version'), serverVersion);
  fs.writeFileSync(path.join(dataDir, 'window.key'), windowKey);
  const movePending = path.join(dataDir, 'move-pending.json');
  if (env.DEMO_MOVE_PENDING === '1') {
    fs.writeFileSync(movePending, JSON.stringify({to: path.join(dataDir, 'moved'), since: new Date().toISOString()}) + '\n');
  } else {
    fs.rmSync(movePending, {force: true});
  }
}

// runtime.lock is ours only while it names us: a second server that found the port taken never
// writes it, and a clean exit takes it away.
function removeRuntimeLock() {
  const lock = path.join(dataDir, 'runtime.lock');
  try {
    if (fs.readFileSync(lock, 'utf8').trim() === String(process.pid)) fs.rmSync(lock, {force: true});
  } catch {
    // already gone
  }
}

function startServer() {
  const hang = env.DEMO_HANG === '1';
  const server = http.createServer((request, response) => {
    if (hang) {
      record(request);
      return;  // never answered
    }
    handle(request, response);
  });
  if (hang) {
    server.requestTimeout = 0;
    server.headersTimeout = 0;
    server.timeout = 0;
  }
  server.on('error', (error) => {
    if (error.code === 'EADDRINUSE') {
      process.stderr.write(`Vantrel server already running on ${HOST}:${port}\n`);
      process.exit(1);
    }
    process.stderr.write(`Cannot listen on ${HOST}:${port}: ${error.message}\n`);
    process.exit(1);
  });
  server.listen(port, HOST, () => {
    try {
      writeDataFiles();
    } catch (error) {
      process.stderr.write(`Cannot write into the data folder ${dataDir}: ${error.message}\n`);
      process.exit(1);
    }
    process.stdout.write(`Vantrel demo server listening on http://${HOST}:${server.address().port}\n`);
  });
}

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    removeRuntimeLock();
    process.exit(0);
  });
}

if (env.DEMO_EXIT_AT_START) {
  exitWithStartupError(env.DEMO_EXIT_AT_START);
} else {
  const delay = Number(env.DEMO_START_DELAY_MS || '0');
  if (Number.isFinite(delay) && delay > 0) setTimeout(startServer, delay);
  else startServer();
}
