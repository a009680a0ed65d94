// tests/audio/analyser.oracle.test.js: the music channel's texture against the browser's own
// analyser. Headless Chromium runs an OfflineAudioContext with a default AnalyserNode over a
// generated track, suspending at each frame's time to read both arrays as the site does each
// frame; zel_audio_texture computes the same frames from the same file. Every byte of both rows
// must agree within one at the frames compared (the browser transforms in single precision).
//
// The frames fall every 1536 samples (12 of the browser's 128-sample render quanta, about 28.7
// frames a second), since an offline context suspends only on a quantum's boundary.
//
// Run by CTest with ZEL_AUDIO_TEXTURE (the tool), ZELRUN (which the shared launcher asks for)
// and NODE_PATH (where scripts/setup.sh put puppeteer-core).
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {puppeteer, chromium} = require('../browser/chromium.js');

const rate = 44100;
const step = 1536;
const framesPerSecond = rate / step;
const lastFrame = 90;
const compared = [1, 3, 10, 12, 29, 30, 55, 89, 90];

let browser, page, folder;

before(async () => {
	folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zel-analyser-oracle-'));
	browser = await puppeteer.launch({
		executablePath: chromium,
		headless: true,
		userDataDir: path.join(folder, 'profile'),
		args: ['--headless', '--no-sandbox', '--disable-dev-shm-usage', '--no-first-run',
			'--disable-background-networking', '--disable-component-update'],
	});
	page = await browser.newPage();
});

after(async () => {
	if (browser)
		await browser.close();
	fs.rmSync(folder, {recursive: true, force: true});
});

// ffmpeg renders the formula (one expression per channel, '|' between) into `name`, in float
// samples for a WAV file. (Not 16-bit: the browser turns positive 16-bit samples into floats
// over 32767 and negative ones over 32768, a bias of a fifth of a step that lifts the lowest
// bins' quiet tails by a few bytes; decoded MP3, the site's format, is float on both sides.)
function track(name, expression, seconds, codec) {
	const file = path.join(folder, name);
	execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
		`aevalsrc='${expression}':s=${rate}:d=${seconds}`, '-c:a', codec, file]);
	return file;
}

async function browserFrames(file) {
	const data = fs.readFileSync(file).toString('base64');
	return page.evaluate(async (data, rate, step, lastFrame, compared) => {
		const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
		const context = new OfflineAudioContext(1, step * (lastFrame + 2), rate);
		const buffer = await context.decodeAudioData(bytes.buffer);
		const source = new AudioBufferSourceNode(context, {buffer});
		const analyser = new AnalyserNode(context);
		source.connect(analyser).connect(context.destination);
		const spectrum = new Uint8Array(analyser.frequencyBinCount);
		const waveform = new Uint8Array(analyser.frequencyBinCount);
		const frames = {};
		// Every frame reads the arrays, as the site does: each read advances the smoothing.
		for (let frame = 1; frame <= lastFrame; ++frame) {
			context.suspend(frame * step / rate).then(() => {
				analyser.getByteFrequencyData(spectrum);
				analyser.getByteTimeDomainData(waveform);
				if (compared.includes(frame))
					frames[frame] = {spectrum: Array.from(spectrum.slice(0, 512)), waveform: Array.from(waveform.slice(0, 512))};
				context.resume();
			});
		}
		source.start(0);
		await context.startRendering();
		return frames;
	}, data, rate, step, lastFrame, compared);
}

function ourFrames(file) {
	const out = execFileSync(process.env.ZEL_AUDIO_TEXTURE, [file, String(framesPerSecond), ...compared.map(String)]);
	return JSON.parse(out.toString());
}

function compare(theirs, ours) {
	for (const frame of compared) {
		for (const row of ['spectrum', 'waveform']) {
			const a = theirs[frame][row], b = ours[frame][row];
			const worst = a.reduce((most, value, i) => Math.max(most, Math.abs(value - b[i])), 0);
			const where = a.flatMap((value, i) => (Math.abs(value - b[i]) > 1 ? [`${i}: ${value} against ${b[i]}`] : []));
			assert.ok(worst <= 1, `frame ${frame} ${row}: differs by up to ${worst} (${where.join(", ")})\nbrowser: ${a.join(' ')}\nours:    ${b.join(' ')}`);
		}
	}
}

const sweep = '(0.05+0.6*abs(sin(3*t)))*sin(2*PI*(100*t+1500*t*t))+0.02*sin(2*PI*7000*t)';

test('a sweep of changing loudness matches the browser within one byte', async () => {
	const file = track('sweep.wav', sweep, 3.5, 'pcm_f32le');
	const theirs = await browserFrames(file), ours = ourFrames(file);
	compare(theirs, ours);
	// The peak moves up the spectrum as the sweep rises.
	const peak = (row) => row.indexOf(Math.max(...row.slice(0, 400)));
	assert.ok(peak(ours[90].spectrum) > peak(ours[30].spectrum) && peak(ours[30].spectrum) > peak(ours[3].spectrum));
});

test('a stereo track is mixed to mono as the browser mixes it', async () => {
	const file = track('stereo.wav', '0.5*sin(2*PI*440*t)|0.3*sin(2*PI*(2000+500*t)*t)', 3.5, 'pcm_f32le');
	compare(await browserFrames(file), ourFrames(file));
});

test('an MP3 track decodes and analyses as the browser does it', async () => {
	const file = track('sweep.mp3', sweep, 3.5, 'libmp3lame');
	compare(await browserFrames(file), ourFrames(file));
});
