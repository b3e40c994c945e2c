'use strict';
// Preloaded into the demo server by the Windows tests (NODE_OPTIONS=--require): records how the
// shell started it, in the form the stand-in server writes (support/win32_process_record.hpp),
// into server-record.txt in its data folder. Only the server records; other scripts that the
// same Node.js runs (the browser installer) do not.
const fs = require('node:fs');
const path = require('node:path');

function relative(file) {
  return path.relative(process.cwd(), file).split(path.sep).join('/');
}

// The null device is a character device that reads as empty at once; a console or a pipe would
// not. Wine cannot fstat it (EINVAL), so there only the read tells.
function describeInput() {
  let stat = null;
  try {
    stat = fs.fstatSync(0);
  } catch {}
  if (stat && !stat.isCharacterDevice()) return 'not a character device';
  try {
    return fs.readSync(0, Buffer.alloc(1), 0, 1, null) === 0 ? 'null device' : 'a character device with data';
  } catch {
    return 'none';
  }
}

const script = process.argv[1] ? relative(process.argv[1]) : '';
if (script === 'src/server.js' && process.env.VANTREL_DATA_DIR) {
  let record = '';
  for (const argument of [script, ...process.argv.slice(2)]) record += `argument=${argument}\n`;
  record += `folder=${process.cwd()}\n`;
  record += `input=${describeInput()}\n`;
  for (const [name, value] of Object.entries(process.env)) {
    if (!name.startsWith('=')) record += `environment=${name}=${value}\n`;
  }
  fs.mkdirSync(process.env.VANTREL_DATA_DIR, { recursive: true });
  fs.writeFileSync(path.join(process.env.VANTREL_DATA_DIR, 'server-record.txt'), record);
}
