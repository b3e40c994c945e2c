'use strict';
// Stands in the test payload for Playwright's command-line installer: says what it was asked.
const path = require('node:path');
const script = path.relative(process.cwd(), process.argv[1]).split(path.sep).join('/');
process.stdout.write(`installer arguments: ${[script, ...process.argv.slice(2)].join(' ')}\n`);
