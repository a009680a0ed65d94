// tests/preview/browser/record.test.js: the preview's Record button in a real browser
// (Chromium, headless, through puppeteer-core): the mouse dragged on the image while
// recording, the frames the page showed taken with their numbers, Stop, and the file it
// wrote replayed by `zelrun sequence --timeline`: the replay's frames are those frames,
// pixel for pixel.
//
// Run by CTest with ZELRUN (the zelrun to start) and NODE_PATH (where scripts/setup.sh put
// puppeteer-core).
'use strict';

const assert = require('node:assert/strict');
const {spawn, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');

const {puppeteer, chromium} = require('../../browser/chromium.js');

// Red: a disc where the pointer is while the button is held; green: time; blue: the press's frame.
const program = `void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float disc = length(fragCoord - iMouse.xy) < 3.0 ? 1.0 : 0.0;
	fragColor = vec4(disc, fract(iTime * 0.37), iMouse.w > 0.0 ? 1.0 : 0.0, 1.0);
}
`;
const width = 48, height = 32, fps = 20;

const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

async function waitFor(what, check, limit = 30000) {
	const deadline = Date.now() + limit;
	let last;
	while (Date.now() < deadline) {
		last = await check();
		if (last)
			return last;
		await sleep(50);
	}
	assert.fail('waited ' + limit + ' ms for ' + what + '; last: ' + JSON.stringify(last));
}

describe('recording in the preview, replayed by zelrun sequence', () => {
	let folder, zelrun, browser, page, recordFile;

	before(async () => {
		folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelrun-record-browser-'));
		const programFile = path.join(folder, 'disc.glsl');
		fs.writeFileSync(programFile, program);
		recordFile = path.join(folder, 'recording.jsonl');
		zelrun = spawn(process.env.ZELRUN, ['preview', '--shader', programFile, '--port', '0', '--fps', String(fps),
			'--width', String(width), '--height', String(height), '--record', recordFile], {stdio: ['ignore', 'pipe', 'inherit']});
		const address = await new Promise((resolve, reject) => {
			let printed = '';
			zelrun.stdout.on('data', (data) => {
				printed += data;
				if (printed.includes('\n'))
					resolve(printed.split('\n')[0]);
			});
			zelrun.on('exit', (code) => reject(new Error('zelrun ended with ' + code + ' before printing its address')));
		});
		browser = await puppeteer.launch({
			executablePath: chromium, headless: true, userDataDir: path.join(folder, 'profile'),
			args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
				'--disable-background-networking', '--disable-component-update', '--disable-sync'],
		});
		page = await browser.newPage();
		await page.setViewport({width: 1100, height: 820});
		page.on('pageerror', (error) => console.log('page error: ' + error.message));
		assert.equal((await page.goto(address, {waitUntil: 'load'})).status(), 200);
	});

	after(async () => {
		if (browser)
			await browser.close();
		if (zelrun && zelrun.exitCode === null) {
			const ended = new Promise((resolve) => zelrun.on('exit', (code) => resolve(code)));
			zelrun.kill('SIGINT');
			assert.equal(await ended, 130);
		}
		if (folder)
			fs.rmSync(folder, {recursive: true, force: true});
	});

	const state = () => page.evaluate(async () => (await fetch('/state' + location.search)).json());
	// The latest frame with its number, as RGBA bytes decoded by the browser.
	const latestFrame = () => page.evaluate(async () => {
		const response = await fetch('/frame.png' + location.search);
		if (!response.ok)
			return null;
		const frame = Number(response.headers.get('X-Frame'));
		const recording = Number(response.headers.get('X-Recording'));
		const bitmap = await createImageBitmap(await response.blob(), {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
		const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
		const context = canvas.getContext('2d');
		context.drawImage(bitmap, 0, 0);
		return {frame, recording, pixels: Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data)};
	});
	// A PNG file's pixels decoded the same way.
	const filePixels = (file) => page.evaluate(async (base64) => {
		const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
		const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/png'}),
			{colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
		const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
		const context = canvas.getContext('2d');
		context.drawImage(bitmap, 0, 0);
		return Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data);
	}, fs.readFileSync(file).toString('base64'));

	test('a recorded drag replayed gives the frames the page showed', async () => {
		// --record started at the first frame: Stop writes it, Record starts again from frame 0.
		await waitFor('the Stop button', () => page.$eval('#record', (button) => button.textContent === 'Stop'));
		await page.click('#record');
		await waitFor('the first recording', async () => fs.existsSync(recordFile) && !(await state()).recording);
		const firstSerial = (await state()).recordingSerial;
		await waitFor('the Record button', () => page.$eval('#record', (button) => button.textContent === 'Record'));
		await page.click('#record');
		const {recordingNumber} = await waitFor('recording again', async () => {
			const now = await state();
			return now.recording && now;
		});

		await waitFor('the image at its size', () => page.$eval('#image', (image, w) => image.naturalWidth === w, width));
		const box = await (await page.$('#image')).boundingBox();
		const seen = new Map();
		const take = async () => {
			const frame = await latestFrame();
			// Only frames drawn in this recording: the one shown as it starts is from before.
			if (frame && frame.recording === recordingNumber && !seen.has(frame.frame))
				seen.set(frame.frame, frame.pixels);
		};
		await take();
		await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.5);
		await page.mouse.down();
		for (let step = 0; step < 8; ++step) {
			await page.mouse.move(box.x + box.width * (0.25 + step * 0.06), box.y + box.height * (0.5 - step * 0.04));
			await sleep(60);
			await take();
		}
		await page.mouse.up();
		for (let step = 0; step < 4; ++step) {
			await sleep(60);
			await take();
		}
		await page.click('#record');
		const stopped = await waitFor('the recording to stop', async () => {
			const now = await state();
			return !now.recording && now.recordingSerial > firstSerial && now;
		});
		assert.equal(stopped.recordingProblem, '');
		await waitFor('the page to offer the recording', () => page.$eval('#download', (link) => !link.hidden));

		const recorded = fs.readFileSync(recordFile, 'utf8');
		const served = await page.evaluate(async () => (await fetch('/recording' + location.search)).text());
		assert.equal(served, recorded);
		const lines = recorded.trim().split('\n').map((line) => JSON.parse(line));
		assert.deepEqual(lines[0], {type: 'recording', fps});
		assert.ok(lines.some((event) => event.type === 'mouse' && event.down), recorded);
		assert.ok(lines.some((event) => event.type === 'mouse' && !event.down), recorded);

		const frames = [...seen.keys()].sort((a, b) => a - b);
		assert.ok(frames.length >= 6, 'frames seen: ' + frames.join(', '));
		// Some frame shows the disc, some the press's frame or not: the comparison means something.
		assert.ok(frames.some((frame) => seen.get(frame).some((value, i) => i % 4 === 0 && value === 255)));
		const replay = spawnSync(process.env.ZELRUN, ['sequence', '--shader', path.join(folder, 'disc.glsl'), '--width',
			String(width), '--height', String(height), '--fps', String(fps), '--frames', String(frames.at(-1) + 1),
			'--timeline', recordFile, '-o', path.join(folder, 'replay%d.png')], {encoding: 'utf8'});
		assert.equal(replay.status, 0, replay.stderr);
		for (const frame of frames) {
			const replayed = await filePixels(path.join(folder, 'replay' + frame + '.png'));
			assert.deepEqual(replayed, seen.get(frame), 'frame ' + frame + ' differs from what the page showed');
		}
	});

	test('a recording request that is not a Boolean is refused', async () => {
		const status = await page.evaluate(async () => (await fetch('/record' + location.search, {
			method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{"recording": "yes"}'})).status);
		assert.equal(status, 400);
	});
});
