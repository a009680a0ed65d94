// tests/preview/browser/preview.test.js: `zelrun preview` in a real browser (Chromium,
// headless, driven through puppeteer-core): the page loads with its token, shows frames that
// change, and turns slider moves, the pointer on the image and the program edited on the
// page into pixels that change; a broken save shows its line and keeps the image. Then a
// program of several passes, as a folder and as the site's export: its passes on the page,
// a buffer's compile error by pass and line, and keys typed on the image reaching its
// keyboard channel.
//
// Run by CTest with ZELRUN (the zelrun to start) and NODE_PATH (where scripts/setup.sh put
// puppeteer-core). ZEL_PREVIEW_SCREENSHOT=FILE also saves a screenshot of the page.
'use strict';

const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');

const {puppeteer, chromium} = require('../../browser/chromium.js');

// Red: time; green: the image's width; blue: where the button was pressed, y from the
// bottom, while it is held.
const movingProgram = `void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float pressedY = iMouse.z > 0.0 ? iMouse.y / iResolution.y : 0.0;
	fragColor = vec4(fract(iTime * 0.7), iResolution.x / 128.0, pressedY, 1.0);
}
`;
// The mistake is on line 3.
const brokenProgram = `void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(notDeclaredAnywhere, 1.0);
}
`;
const blueProgram = `void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(0.0, 0.0, 1.0, 1.0);
}
`;

const spiralProgram = `// Colours that turn with time around the mouse
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 centre = iMouse.z > 0.0 ? iMouse.xy : 0.5 * iResolution.xy;
	vec2 uv = 2.0 * (fragCoord - centre) / iResolution.y;
	float r = length(uv), a = atan(uv.y, uv.x);
	vec3 colour = 0.5 + 0.5 * cos(iTime + vec3(0.0, 2.0, 4.0) + 6.0 * r - 2.0 * a);
	fragColor = vec4(colour * smoothstep(1.3, 0.1, r), 1.0);
}
`;

// A program of three passes. Common gives the green that Buffer A draws; the Image pass shows
// Buffer A's green, and as red whether key A (65) is held, from the keyboard texture's row 0.
const commonPass = `vec3 tint() { return vec3(0.0, 1.0, 0.0); }
`;
const bufferPass = `void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(tint(), 1.0);
}
`;
// Its mistake is on line 3 of the pass.
const brokenBufferPass = `void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(undeclaredInBufferA, 1.0);
}
`;
const imagePass = `void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float held = texelFetch(iChannel1, ivec2(65, 0), 0).x;
	fragColor = vec4(held, texelFetch(iChannel0, ivec2(fragCoord), 0).g, 0.0, 1.0);
}
`;
// The same program as the site exports it.
const siteExport = JSON.stringify({Shader: {info: {name: 'passes'}, renderpass: [
	{inputs: [], outputs: [], code: commonPass, name: 'Common', type: 'common'},
	{inputs: [], outputs: [{id: '4dXGR8', channel: 0}], code: bufferPass, name: 'Buffer A', type: 'buffer'},
	{inputs: [
		{id: '4dXGR8', filepath: '/media/previz/buffer00.png', type: 'buffer', channel: 0,
			sampler: {filter: 'nearest', wrap: 'clamp', vflip: 'true'}},
		{id: '4dXGRr', filepath: '/presets/tex00.jpg', type: 'keyboard', channel: 1,
			sampler: {filter: 'nearest', wrap: 'clamp', vflip: 'true'}}],
	outputs: [], code: imagePass, name: 'Image', type: 'image'}]}});

const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

// Calls `check` until it answers something true, for up to `limit` ms; its last answer.
async function waitFor(what, check, limit = 30000) {
	const deadline = Date.now() + limit;
	let last;
	while (Date.now() < deadline) {
		last = await check();
		if (last)
			return last;
		await sleep(100);
	}
	assert.fail('waited ' + limit + ' ms for ' + what + '; last: ' + JSON.stringify(last) + (await diagnose()));
}

// What the page shows of itself, for a failure's message.
let diagnose = async () => '';

// Starts `zelrun preview` on `programFile` (or with `program`, the options that give it); the
// process and the address it printed.
async function startPreview(programFile, width, height, program = ['--shader', programFile]) {
	const zelrun = spawn(process.env.ZELRUN, ['preview', ...program, '--port', '0', '--fps', '20', '--width',
		String(width), '--height', String(height)], {stdio: ['ignore', 'pipe', 'inherit']});
	const address = await new Promise((resolve, reject) => {
		let printed = '';
		zelrun.stdout.on('data', (data) => {
			printed += data;
			const line = printed.split('\n');
			if (line.length > 1)
				resolve(line[0]);
		});
		zelrun.on('exit', (code) => reject(new Error('zelrun ended with ' + code + ' before printing its address')));
	});
	assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
	return {zelrun, address};
}

// Ends it as Ctrl-C does; its exit status.
async function stopPreview(zelrun) {
	if (zelrun.exitCode !== null)
		return zelrun.exitCode;
	const ended = new Promise((resolve) => zelrun.on('exit', (code) => resolve(code)));
	zelrun.kill('SIGINT');
	return ended;
}

function launchBrowser(folder, extraArguments = []) {
	return puppeteer.launch({
		executablePath: chromium,
		headless: true,
		userDataDir: path.join(folder, 'profile'),
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArguments],
	});
}

// The pixel in the middle of the image `page` shows, drawn on a canvas: [r, g, b, a].
const middlePixelOf = (page) => page.evaluate(() => {
	const image = document.getElementById('image');
	if (!image.complete || !image.naturalWidth)
		return null;
	const canvas = document.createElement('canvas');
	canvas.width = image.naturalWidth;
	canvas.height = image.naturalHeight;
	const context = canvas.getContext('2d');
	context.drawImage(image, 0, 0);
	return Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data);
});
// The stream's frames are JPEG: a colour is matched within what its compression moves it.
const near = (value, wanted) => Math.abs(value - wanted) <= 4;

describe('zelrun preview in a browser', () => {
	let folder, programFile, zelrun, address, browser, page;

	before(async () => {
		folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelrun-preview-browser-'));
		programFile = path.join(folder, 'wave.glsl');
		fs.writeFileSync(programFile, movingProgram);
		({zelrun, address} = await startPreview(programFile, 64, 48));
		browser = await launchBrowser(folder);
		page = await browser.newPage();
		await page.setViewport({width: 1100, height: 820});
		page.on('pageerror', (error) => console.log('page error: ' + error.message));
		diagnose = async () => {
			try {
				return '; page: ' + JSON.stringify(await page.evaluate(async () => ({
					problem: document.getElementById('problem').textContent,
					state: await (await fetch('/state' + location.search)).json(),
				})));
			} catch (error) {
				return '; page: ' + error.message;
			}
		};
		const response = await page.goto(address, {waitUntil: 'load'});
		assert.equal(response.status(), 200);
		await page.waitForSelector('#controls label', {timeout: 30000});
	});

	after(async () => {
		if (browser)
			await browser.close();
		if (zelrun)
			assert.equal(await stopPreview(zelrun), 130);
		if (folder)
			fs.rmSync(folder, {recursive: true, force: true});
	});

	const middlePixel = () => middlePixelOf(page);
	const errorLines = () => page.$$eval('#errorList li', (items) => items.map((item) => item.textContent));
	const errorsShown = () => page.$eval('#errors', (errors) => !errors.hidden);

	test('an image arrives and changes with time', async () => {
		const first = await waitFor('a frame', middlePixel);
		assert.equal(first[3], 255);
		await waitFor('the red that time drives to change', async () => {
			const now = await middlePixel();
			return now && Math.abs(now[0] - first[0]) > 8;
		});
	});

	test('the controls, the date picker and the panel are there', async () => {
		// A program of one pass has no tabs.
		assert.equal(await page.$eval('#passes', (tabs) => getComputedStyle(tabs).display), 'none');
		const options = await page.$$eval('#controls option', (items) => items.map((item) => item.textContent));
		assert.ok(options.includes('Keep Alpha'), options.join(', '));
		assert.ok(await page.$('#controls input[type=checkbox]'));
		// A date not given is an empty picker, not the text "null".
		const date = await page.$eval('#controls input[name=date]', (input) => ({type: input.type, value: input.value}));
		assert.deepEqual(date, {type: 'datetime-local', value: ''});
		// The mouse is on the image, not in sliders.
		assert.equal(await page.$('#controls input[name=mouseX]'), null);
		const nodes = await waitFor('node times', () => page.$$eval('#nodes tbody tr', (rows) =>
			rows.length ? rows.map((row) => Array.from(row.cells, (cell) => cell.textContent)) : null));
		const shadertoy = nodes.find((row) => row[0] === 'ImageWithShadertoyProgram');
		assert.ok(shadertoy, JSON.stringify(nodes));
		assert.ok(Number(shadertoy[1]) >= 0 && Number(shadertoy[2]) > 0, JSON.stringify(shadertoy));
		await waitFor('a measured frame rate', async () => Number(await page.$eval('#fps', (fps) => fps.textContent)) > 1);
		assert.ok(Number(await page.$eval('#frameTime', (time) => time.textContent)) > 0);
	});

	test('moving the width slider changes the pixels shown', async () => {
		const before = await waitFor('a frame', middlePixel);
		// 64 of 128 is green 128; the slider's far right (1280) saturates it.
		assert.ok(near(before[1], 128), JSON.stringify(before));
		const slider = await page.$('#controls input[name=width]');
		const box = await slider.boundingBox();
		await page.mouse.click(box.x + box.width - 2, box.y + box.height / 2);
		await waitFor('green to saturate', async () => {
			const now = await middlePixel();
			return now && near(now[1], 255);
		});
		// Back to 64 for the tests after this one.
		await page.evaluate(() => fetch('/set?token=' + new URLSearchParams(location.search).get('token'), {
			method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name: 'width', value: 64}),
		}));
		await waitFor('the width to come back', async () => (await page.$eval('#size', (size) => size.textContent)) === '64×48');
	});

	test('the mouse on the image drives iMouse, y from the bottom', async () => {
		const before = await waitFor('a frame', middlePixel);
		assert.ok(near(before[2], 0), JSON.stringify(before));
		// The image must be laid out at its size before the pointer goes to it.
		await waitFor('the image at 64×48', () => page.$eval('#image', (image) => image.naturalWidth === 64 && image.naturalHeight === 48));
		const box = await (await page.$('#image')).boundingBox();
		// A quarter down from the top is three quarters up: blue 0.75.
		await page.mouse.move(box.x + box.width / 2, box.y + box.height / 4);
		await page.mouse.down();
		try {
			await waitFor('blue to show where the button went down', async () => {
				const now = await middlePixel();
				return now && near(now[2], 191);
			});
		} finally {
			await page.mouse.up();
		}
		await waitFor('blue to go once the button is up', async () => {
			const now = await middlePixel();
			return now && near(now[2], 0);
		});
	});

	test('saving a broken program shows its line and keeps the image; a fixed one clears it', async () => {
		await page.$eval('#program', (area, text) => { area.value = text; }, brokenProgram);
		await page.click('#save');
		await waitFor('the error to show', errorsShown);
		const lines = await waitFor('the error line', async () => (await errorLines()).find((line) => line.includes('wave.glsl:3:')));
		assert.match(lines, /notDeclaredAnywhere/);
		assert.equal(fs.readFileSync(programFile, 'utf8'), brokenProgram);
		// The last good image stays.
		const kept = await middlePixel();
		assert.ok(kept && kept[3] === 255 && kept[1] > 100, JSON.stringify(kept));

		await page.$eval('#program', (area, text) => { area.value = text; }, movingProgram);
		await page.click('#save');
		await waitFor('the error to clear', async () => !(await errorsShown()));
		assert.equal(fs.readFileSync(programFile, 'utf8'), movingProgram);
	});

	test('applying from the text area sets the program and leaves the file', async () => {
		await page.$eval('#program', (area, text) => { area.value = text; }, blueProgram);
		await page.click('#apply');
		await waitFor('blue everywhere', async () => {
			const now = await middlePixel();
			return now && near(now[0], 0) && near(now[1], 0) && near(now[2], 255);
		});
		assert.equal(fs.readFileSync(programFile, 'utf8'), movingProgram);
		assert.match(await page.$eval('#editorNote', (note) => note.textContent), /Applied/);
		// A save of the file from outside (an editor) is set in its turn, and shown in the text area.
		fs.writeFileSync(programFile + '.new', brokenProgram);
		fs.renameSync(programFile + '.new', programFile);
		await waitFor('the file\'s program in the text area', async () =>
			(await page.$eval('#program', (area) => area.value)) === brokenProgram);
		await waitFor('its error', async () => (await errorLines()).some((line) => line.includes('wave.glsl:3:')));
		await page.$eval('#program', (area, text) => { area.value = text; }, movingProgram);
		await page.click('#save');
		await waitFor('the error to clear', async () => !(await errorsShown()));
	});

	// The picture in docs/preview.md: a preview of its own, of a larger image of a program worth
	// looking at, with the mouse held down on it.
	test('a screenshot of the page', {skip: !process.env.ZEL_PREVIEW_SCREENSHOT}, async () => {
		const spiralFile = path.join(folder, 'spiral.glsl');
		fs.writeFileSync(spiralFile, spiralProgram);
		const spiral = await startPreview(spiralFile, 480, 270);
		const shown = await browser.newPage();
		try {
			await shown.setViewport({width: 1100, height: 760});
			await shown.goto(spiral.address, {waitUntil: 'load'});
			await shown.waitForSelector('#nodes tbody tr', {timeout: 30000});
			const box = await (await shown.$('#image')).boundingBox();
			await shown.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.4);
			await shown.mouse.down();
			await sleep(3000);
			await shown.screenshot({path: process.env.ZEL_PREVIEW_SCREENSHOT});
			await shown.mouse.up();
		} finally {
			await shown.close();
			assert.equal(await stopPreview(spiral.zelrun), 130);
		}
	});

	test('a request without the token is refused', async () => {
		const statuses = await page.evaluate(async () => {
			const answers = [];
			for (const path of ['/state', '/program', '/frame.png', '/?token=0'])
				answers.push((await fetch(path)).status);
			answers.push((await fetch('/mouse', {method: 'POST', body: '{"x":1,"y":1,"down":true}'})).status);
			return answers;
		});
		assert.deepEqual(statuses, [403, 403, 403, 403, 403]);
		const other = await browser.newPage();
		const response = await other.goto(address.replace(/\?token=.*/, ''));
		assert.equal(response.status(), 403);
		await other.close();
	});
});

describe('a program of several passes in a browser', () => {
	let folder, passes, browser;

	before(async () => {
		folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelrun-preview-passes-'));
		passes = path.join(folder, 'passes');
		fs.mkdirSync(passes);
		fs.writeFileSync(path.join(passes, 'Common.glsl'), commonPass);
		fs.writeFileSync(path.join(passes, 'Buffer A.glsl'), bufferPass);
		fs.writeFileSync(path.join(passes, 'Image.glsl'), imagePass);
		fs.writeFileSync(path.join(passes, 'channels.json'), JSON.stringify({
			'Image': {'0': {input: 'Buffer A', filter: 'nearest'}, '1': 'keyboard'},
		}));
		fs.writeFileSync(path.join(folder, 'export.json'), siteExport);
		browser = await launchBrowser(folder);
	});

	after(async () => {
		if (browser)
			await browser.close();
		if (folder)
			fs.rmSync(folder, {recursive: true, force: true});
	});

	// A preview of `program` (its options) on a page of its own, for `use`.
	async function withPreview(program, use) {
		const preview = await startPreview(null, 64, 48, program);
		const page = await browser.newPage();
		try {
			await page.setViewport({width: 1100, height: 820});
			page.on('pageerror', (error) => console.log('page error: ' + error.message));
			diagnose = async () => {
				try {
					return '; page: ' + JSON.stringify(await page.evaluate(async () => ({
						problem: document.getElementById('problem').textContent,
						state: await (await fetch('/state' + location.search)).json(),
					})));
				} catch (error) {
					return '; page: ' + error.message;
				}
			};
			await page.goto(preview.address, {waitUntil: 'load'});
			await page.waitForSelector('#passes button', {timeout: 30000});
			await use(page);
		} finally {
			await page.close();
			assert.equal(await stopPreview(preview.zelrun), 130);
		}
	}

	const tabsOf = (page) => page.$$eval('#passes button', (tabs) => tabs.map((tab) => tab.textContent));
	// The page draws its tabs again as the state it polls changes: found and clicked in one step
	// inside the page, a tab cannot be replaced between the two.
	const openTab = (page, name) => page.$eval(`#passes button[data-pass="${name}"]`, (tab) => tab.click());
	const pixelWith = (page, what, wanted) => waitFor(what, async () => {
		const now = await middlePixelOf(page);
		return now && wanted.every((value, i) => value === null || near(now[i], value)) && now;
	});

	test('a folder: its passes, a key on the image in the keyboard channel, a buffer\'s error by pass and line', async () => {
		await withPreview(['--shadertoy', passes], async (page) => {
			assert.deepEqual(await tabsOf(page), ['Common', 'Buffer A', 'Image']);
			assert.equal(await page.$eval('#program', (area) => area.value), imagePass);
			// Buffer A's green, through Common; no key held.
			await pixelWith(page, 'Buffer A\'s green', [0, 255, 0]);
			assert.equal(await page.$eval('#keyHint', (hint) => hint.hidden), false);

			// Key A held on the image is red; let go, it goes.
			await page.focus('#image');
			await page.keyboard.down('KeyA');
			try {
				await pixelWith(page, 'red while A is held', [255, 255, 0]);
			} finally {
				await page.keyboard.up('KeyA');
			}
			await pixelWith(page, 'no red once A is up', [0, 255, 0]);

			// A mistake saved in Buffer A shows as its file's line, with its tab marked; the
			// last good image stays.
			await openTab(page, 'Buffer A');
			assert.equal(await page.$eval('#program', (area) => area.value), bufferPass);
			assert.match(await page.$eval('#programFile', (file) => file.textContent), /Buffer A\.glsl$/);
			await page.$eval('#program', (area, text) => { area.value = text; }, brokenBufferPass);
			await page.click('#save');
			const line = await waitFor('Buffer A\'s error', async () => (await page.$$eval('#errorList li',
				(items) => items.map((item) => item.textContent))).find((text) => text.includes('Buffer A.glsl:3:')));
			assert.match(line, /undeclaredInBufferA/);
			assert.equal(fs.readFileSync(path.join(passes, 'Buffer A.glsl'), 'utf8'), brokenBufferPass);
			assert.equal(fs.readFileSync(path.join(passes, 'Image.glsl'), 'utf8'), imagePass);
			assert.ok(await page.$('#passes button.failing[data-pass="Buffer A"]'));
			assert.equal(await page.$('#passes button.failing[data-pass="Image"]'), null);
			await pixelWith(page, 'the last good image', [0, 255, 0]);

			// Mended from outside, as an editor saves: the watch sets it, and the error goes.
			fs.writeFileSync(path.join(passes, 'Buffer A.glsl.new'), bufferPass);
			fs.renameSync(path.join(passes, 'Buffer A.glsl.new'), path.join(passes, 'Buffer A.glsl'));
			await waitFor('the error to clear', () => page.$eval('#errors', (errors) => errors.hidden));
			await waitFor('the mended text in the tab', async () => (await page.$eval('#program', (area) => area.value)) === bufferPass);
		});
	});

	test('the site\'s export: its passes render, and Save has no file to write', async () => {
		await withPreview(['--shadertoy', path.join(folder, 'export.json'), '--date', '2026-03-15T10:20:30Z'], async (page) => {
			assert.deepEqual(await tabsOf(page), ['Common', 'Buffer A', 'Image']);
			await pixelWith(page, 'Buffer A\'s green', [0, 255, 0]);
			await page.focus('#image');
			await page.keyboard.down('KeyA');
			try {
				await pixelWith(page, 'red while A is held', [255, 255, 0]);
			} finally {
				await page.keyboard.up('KeyA');
			}
			assert.equal(await page.$eval('#save', (save) => save.disabled), true);
			// Applied, a pass's edit is used; the export stays as it was.
			await openTab(page, 'Common');
			await page.$eval('#program', (area) => { area.value = 'vec3 tint() { return vec3(0.0, 0.0, 1.0); }\n'; });
			await page.click('#apply');
			await pixelWith(page, 'no green once Common gives none', [0, 0, 0]);
			assert.equal(fs.readFileSync(path.join(folder, 'export.json'), 'utf8'), siteExport);
			// The date given is the composition's.
			const date = await page.$eval('#controls input[name=date]', (input) => input.value);
			assert.notEqual(date, '');
		});
	});

	test('a screenshot of a program of several passes', {skip: !process.env.ZEL_PREVIEW_PASSES_SCREENSHOT}, async () => {
		await withPreview(['--shadertoy', passes], async (page) => {
			await pixelWith(page, 'Buffer A\'s green', [0, 255, 0]);
			await openTab(page, 'Buffer A');
			await page.$eval('#program', (area, text) => { area.value = text; }, brokenBufferPass);
			await page.click('#apply');
			await waitFor('the error', () => page.$eval('#errors', (errors) => !errors.hidden));
			await sleep(500);
			await page.screenshot({path: process.env.ZEL_PREVIEW_PASSES_SCREENSHOT});
		});
	});
});

describe('a program with a Sound pass in a browser', () => {
	let folder, browser;

	before(async () => {
		folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelrun-preview-sound-'));
		fs.writeFileSync(path.join(folder, 'tone.glsl'), 'void mainImage(out vec4 c, in vec2 f) { c = vec4(fract(iTime)); }\n'
			+ 'vec2 mainSound(int samp, float time) { return vec2(0.25 * sin(6.2831853 * 440.0 * time)); }\n');
		// As if the page had had a click: the browser lets it play.
		browser = await launchBrowser(folder, ['--autoplay-policy=no-user-gesture-required']);
	});

	after(async () => {
		if (browser)
			await browser.close();
		if (folder)
			fs.rmSync(folder, {recursive: true, force: true});
	});

	test('the sound plays at the frames\' time, mutes, and pauses with them', async () => {
		const preview = await startPreview(path.join(folder, 'tone.glsl'), 32, 24);
		const page = await browser.newPage();
		try {
			await page.goto(preview.address, {waitUntil: 'load'});
			const sound = () => page.evaluate(async () => {
				const audio = document.getElementById('sound');
				const state = await (await fetch('/state' + location.search)).json();
				return {shown: !document.getElementById('soundControl').hidden, playing: !audio.paused,
					muted: audio.muted, duration: audio.duration, offBy: Math.abs(audio.currentTime - state.time)};
			});
			await waitFor('the sound playing', async () => {
				const now = await sound();
				return now.shown && now.playing && now.duration > 179 && now.offBy < 0.5 && now;
			});
			await page.click('#mute');
			await waitFor('the sound muted', async () => (await sound()).muted);
			await page.click('#play');
			await waitFor('the sound paused with the frames', async () => !(await sound()).playing);
		} finally {
			await page.close();
			assert.equal(await stopPreview(preview.zelrun), 130);
		}
	});
});
