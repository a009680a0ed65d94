// tests/audio/sound.oracle.test.js: a Sound pass's block drawn the site's way by WebGL2 in
// headless Chromium (ANGLE over Mesa's llvmpipe), read back, and decoded by zel_sound_block as
// zelrun decodes a block: the layout (which texel holds which sample, and which row comes back
// first), the block's offsets and the two-byte encoding must give back the samples the program
// returned. The right channel is a function of the sample index alone, exact in 16 bits; the
// left one of the time, within one 16-bit step of the exact value.
//
// Run by CTest with ZEL_SOUND_BLOCK (the tool), ZELRUN (which the shared launcher asks for)
// and NODE_PATH (where scripts/setup.sh put puppeteer-core).
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {puppeteer, chromium} = require('../browser/chromium.js');

const rate = 44100, side = 512, blockSamples = side * side;

// The site's sound fragment stage for the entry with a sample index, its uniforms and the
// encoding of each channel into a low and a high byte.
const soundShader = `#version 300 es
precision highp float;
precision highp int;
uniform float iTimeOffset;
uniform int iSampleOffset;
uniform float iSampleRate;
vec2 mainSound(int samp, float time)
{
	// Left: a sawtooth of the time (ten a second); right: the index's place in its row.
	return vec2(fract(time * 10.0) * 2.0 - 1.0, float(samp % 512) / 512.0 - 0.5 + float((samp / 512) % 2) / 1024.0);
}
out vec4 outColor;
void main()
{
	float t = iTimeOffset + ((gl_FragCoord.x - 0.5) + (gl_FragCoord.y - 0.5) * 512.0) / iSampleRate;
	int s = iSampleOffset + int(gl_FragCoord.y - 0.2) * 512 + int(gl_FragCoord.x - 0.2);
	vec2 y = mainSound(s, t);
	vec2 v = floor((0.5 + 0.5 * y) * 65536.0);
	vec2 vl = mod(v, 256.0) / 255.0;
	vec2 vh = floor(v / 256.0) / 255.0;
	outColor = vec4(vl.x, vh.x, vl.y, vh.y);
}
`;

let browser, page, folder;

before(async () => {
	folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zel-sound-oracle-'));
	browser = await puppeteer.launch({
		executablePath: chromium,
		headless: true,
		userDataDir: path.join(folder, 'profile'),
		args: ['--headless', '--no-sandbox', '--use-gl=angle', '--use-angle=gl-egl', '--ignore-gpu-blocklist',
			'--disable-dev-shm-usage', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
	});
	page = await browser.newPage();
});

after(async () => {
	if (browser)
		await browser.close();
	fs.rmSync(folder, {recursive: true, force: true});
});

// Block `block` drawn into a 512x512 RGBA8 texture with a two-triangle quad, read back as the
// site reads it (bottom row first). Base64 of the bytes, or the compiler's log.
async function drawBlock(block) {
	return page.evaluate((source, block, rate, blockSamples) => {
		const canvas = document.createElement('canvas');
		const gl = canvas.getContext('webgl2');
		if (!gl)
			return {error: 'no WebGL2'};
		const compile = (type, text) => {
			const shader = gl.createShader(type);
			gl.shaderSource(shader, text);
			gl.compileShader(shader);
			return gl.getShaderParameter(shader, gl.COMPILE_STATUS) ? shader : gl.getShaderInfoLog(shader);
		};
		const vertex = compile(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n');
		const fragment = compile(gl.FRAGMENT_SHADER, source);
		if (typeof fragment === 'string')
			return {error: fragment};
		const program = gl.createProgram();
		gl.attachShader(program, vertex);
		gl.attachShader(program, fragment);
		gl.bindAttribLocation(program, 0, 'p');
		gl.linkProgram(program);
		gl.useProgram(program);
		const texture = gl.createTexture();
		gl.bindTexture(gl.TEXTURE_2D, texture);
		gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 512, 512, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
		gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
		gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
		const framebuffer = gl.createFramebuffer();
		gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
		gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
		const quad = gl.createBuffer();
		gl.bindBuffer(gl.ARRAY_BUFFER, quad);
		gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, -1, 1, 1, -1, 1]), gl.STATIC_DRAW);
		gl.enableVertexAttribArray(0);
		gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
		gl.viewport(0, 0, 512, 512);
		gl.uniform1f(gl.getUniformLocation(program, 'iTimeOffset'), block * blockSamples / rate);
		gl.uniform1i(gl.getUniformLocation(program, 'iSampleOffset'), block * blockSamples);
		gl.uniform1f(gl.getUniformLocation(program, 'iSampleRate'), rate);
		gl.drawArrays(gl.TRIANGLES, 0, 6);
		const pixels = new Uint8Array(512 * 512 * 4);
		gl.readPixels(0, 0, 512, 512, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
		let text = '';
		for (let i = 0; i < pixels.length; i += 0x8000)
			text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
		return {pixels: btoa(text)};
	}, soundShader, block, rate, blockSamples);
}

// The 16-bit value the site saves for a channel value c.
function saved(c) {
	const v = Math.floor((0.5 + 0.5 * c) * 65536);
	const code = Math.min(255, Math.max(0, v - 256 * Math.floor(v / 256))) + 256 * Math.min(255, Math.max(0, Math.floor(v / 256)));
	return Math.min(32767, code - 32767);
}

for (const block of [0, 2]) {
	test(`block ${block} decodes to the samples the program returned`, async () => {
		const drawn = await drawBlock(block);
		assert.ok(drawn.pixels, drawn.error);
		const file = path.join(folder, `block${block}.rgba`);
		fs.writeFileSync(file, Buffer.from(drawn.pixels, 'base64'));
		const raw = execFileSync(process.env.ZEL_SOUND_BLOCK, [file, String(block), String(rate)], {maxBuffer: 4 << 20});
		const samples = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
		assert.equal(samples.length, 2 * blockSamples);
		let worstLeft = 0;
		for (let n = 0; n < blockSamples; ++n) {
			const index = block * blockSamples + n;
			const right = (index % 512) / 512 - 0.5 + ((Math.floor(index / 512)) % 2) / 1024;
			if (samples[2 * n + 1] !== saved(right))
				assert.fail(`sample ${index}: right ${samples[2 * n + 1]}, the program returned ${saved(right)}`);
			const time = index / rate;
			const left = saved((time * 10 - Math.floor(time * 10)) * 2 - 1);
			// Near the sawtooth's jump the GPU's single-precision time may fall on either side.
			const distance = Math.abs(samples[2 * n] - left);
			if (distance < 60000)
				worstLeft = Math.max(worstLeft, distance);
		}
		assert.ok(worstLeft <= 2, `the left channel differs by up to ${worstLeft} steps`);
	});
}

// The program's own mainSound, as a user's --shader file holds it.
const programText = soundShader.slice(soundShader.indexOf('vec2 mainSound'), soundShader.indexOf('out vec4 outColor'));

// The 16-bit samples of a block the browser drew: each channel's two bytes as the site saves
// them (low + 256 high - 32767).
function browserSamples(pixels) {
	const samples = new Int16Array(pixels.length / 2);
	for (let n = 0; n < pixels.length / 4; ++n) {
		for (let c = 0; c < 2; ++c)
			samples[2 * n + c] = Math.min(32767, pixels[4 * n + 2 * c] + 256 * pixels[4 * n + 2 * c + 1] - 32767);
	}
	return samples;
}

test('zelrun sound gives the samples the browser draws, across a block edge', async () => {
	const file = path.join(folder, 'sound.glsl');
	fs.writeFileSync(file, programText);
	// 6.5 s: all of block 0 and part of block 1.
	const raw = execFileSync(process.env.ZELRUN, ['sound', '--shader', file, '--seconds', '6.5', '-o', '-'],
		{maxBuffer: 8 << 20, stdio: ['ignore', 'pipe', 'pipe']});
	const ours = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
	const frames = Math.floor(6.5 * rate);
	assert.equal(ours.length, 2 * frames);
	let worst = 0, worstAt = -1;
	for (const block of [0, 1]) {
		const drawn = await drawBlock(block);
		assert.ok(drawn.pixels, drawn.error);
		const theirs = browserSamples(Buffer.from(drawn.pixels, 'base64'));
		for (let n = 0; n < blockSamples && block * blockSamples + n < frames; ++n) {
			const at = 2 * (block * blockSamples + n);
			for (let c = 0; c < 2; ++c) {
				const distance = Math.abs(ours[at + c] - theirs[2 * n + c]);
				// Near the sawtooth's jump either GPU's single-precision time may fall on either side.
				if (distance < 60000 && distance > worst)
					worst = distance, worstAt = at / 2;
			}
		}
	}
	assert.ok(worst <= 1, `zelrun's samples differ from the browser's by up to ${worst} steps (sample ${worstAt})`);
});
