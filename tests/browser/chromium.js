// tests/browser/chromium.js: what the browser tests share. puppeteer-core (which
// scripts/setup.sh installs with npm ci, found through NODE_PATH), Debian's Chromium, and
// ZELRUN naming the zelrun to test; without any of them the test is skipped (status 77).
'use strict';

const fs = require('node:fs');

const chromium = '/usr/bin/chromium';

function skip(why) {
	console.log('SKIPPED: ' + why);
	process.exit(77);
}

let puppeteer;
try {
	puppeteer = require('puppeteer-core');
} catch (error) {
	skip('puppeteer-core is not installed (scripts/setup.sh installs it with npm ci): ' + error.message.split('\n')[0]);
}
if (!fs.existsSync(chromium))
	skip(chromium + ' is missing (install the Debian package chromium)');
if (!process.env.ZELRUN)
	skip('ZELRUN does not name the zelrun to test');

module.exports = {puppeteer, chromium};
