// tests/shadertoy/oracle.test.js: programs as the site runs them, against zelrun. Each program
// is drawn by a WebGL2 page in headless Chromium (ANGLE over Mesa's llvmpipe, the renderer
// zelrun's composition uses too), with the uniforms declared and set as the site sets them for
// the same frame, and rendered by `zelrun render --shader` for that frame; the pixels must
// agree. What this catches is any difference of meaning between the two: a uniform's value,
// the precision arithmetic runs at, which way up the image is, how alpha is shown.
//
// Run by CTest with ZELRUN (the zelrun to start) and NODE_PATH (where scripts/setup.sh put
// puppeteer-core).
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {puppeteer, chromium} = require('../browser/chromium.js');

const width = 96, height = 64;
const fps = 30, frame = 37;
// 2026-03-15 10:20:30 in the zone the test runs in; the site's iDate counts months from 0.
const date = '2026-03-15T10:20:30';
const time = frame / fps;
const dateUniform = [2026, 2, 15, 10 * 3600 + 20 * 60 + 30 + time];

// The site's text for an Image pass, line for line as the composition's front end counts it
// (so that __LINE__ agrees): its prefix, its uniforms, the mainImage it calls and a main that
// shows the image opaque.
const siteHeader = `#version 300 es
#ifdef GL_ES
precision highp float;
precision highp int;
precision mediump sampler3D;
#endif
#define HW_PERFORMANCE 1
uniform vec3 iResolution;
uniform float iTime;
uniform float iChannelTime[4];
uniform vec4 iMouse;
uniform vec4 iDate;
uniform float iSampleRate;
uniform vec3 iChannelResolution[4];
uniform int iFrame;
uniform float iTimeDelta;
uniform float iFrameRate;
uniform sampler2D iChannel0;
uniform sampler2D iChannel1;
uniform sampler2D iChannel2;
uniform sampler2D iChannel3;
void mainImage(out vec4 c, in vec2 f);
out vec4 shadertoy_out_color;
void main() { vec4 color = vec4(0.0, 0.0, 0.0, 1.0); mainImage(color, gl_FragCoord.xy); shadertoy_out_color = vec4(color.rgb, 1.0); }
`;
const siteFooter = '';

// The programs, one file each in oracle/, written for these tests: each holds one rule of the
// site's (unset variables are zero, dynamic indices are clamped, the site's language and
// preprocessor, the opaque canvas) or plain arithmetic the two must agree on.
const corpus = path.join(__dirname, 'oracle');
const programs = Object.fromEntries(fs.readdirSync(corpus).filter((file) => file.endsWith('.glsl')).sort()
	.map((file) => [file.slice(0, -5), fs.readFileSync(path.join(corpus, file), 'utf8')]));

let browser, page, folder;
const agreed = new Map();

before(async () => {
	folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zel-oracle-'));
	browser = await puppeteer.launch({
		executablePath: chromium,
		headless: true,
		userDataDir: path.join(folder, 'profile'),
		// WebGL through ANGLE over the system's EGL, which is Mesa's llvmpipe here.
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

// The program drawn by the page: RGBA bytes, top row first, or the compiler's log. With
// `picture` (a data: URL), channel 0 holds it as the site uploads a texture: flipped (the
// sampler's vflip "true"), not premultiplied, without colour-space conversion, RGBA8.
async function drawOnThePage(source, size = {width, height}, picture = null) {
	return page.evaluate(async (source, width, height, uniforms, picture) => {
		const canvas = document.createElement('canvas');
		canvas.width = width;
		canvas.height = height;
		const gl = canvas.getContext('webgl2', {alpha: false, preserveDrawingBuffer: true, antialias: false});
		if (!gl)
			return {error: 'no WebGL2 here'};
		const stage = (type, text) => {
			const shader = gl.createShader(type);
			gl.shaderSource(shader, text);
			gl.compileShader(shader);
			if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
				throw new Error(gl.getShaderInfoLog(shader));
			return shader;
		};
		try {
			const program = gl.createProgram();
			gl.attachShader(program, stage(gl.VERTEX_SHADER,
				'#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n'));
			gl.attachShader(program, stage(gl.FRAGMENT_SHADER, source));
			gl.linkProgram(program);
			if (!gl.getProgramParameter(program, gl.LINK_STATUS))
				return {error: gl.getProgramInfoLog(program)};
			gl.useProgram(program);
			const at = (name) => gl.getUniformLocation(program, name);
			gl.uniform3f(at('iResolution'), width, height, 1);
			gl.uniform1f(at('iTime'), uniforms.time);
			gl.uniform1f(at('iTimeDelta'), 1 / uniforms.fps);
			gl.uniform1i(at('iFrame'), uniforms.frame);
			gl.uniform1f(at('iFrameRate'), uniforms.fps);
			gl.uniform4f(at('iMouse'), 0, 0, 0, 0);
			gl.uniform4fv(at('iDate'), uniforms.date);
			gl.uniform1f(at('iSampleRate'), 44100);
			if (picture) {
				const image = new Image();
				image.src = picture;
				await image.decode();
				gl.activeTexture(gl.TEXTURE0);
				gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
				gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
				gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
				gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
				gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
				for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
					[gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]])
					gl.texParameteri(gl.TEXTURE_2D, name, value);
				gl.uniform1i(at('iChannel0'), 0);
				gl.uniform3fv(at('iChannelResolution'), [image.width, image.height, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
			}
			const buffer = gl.createBuffer();
			gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
			gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
			const p = gl.getAttribLocation(program, 'p');
			gl.enableVertexAttribArray(p);
			gl.vertexAttribPointer(p, 2, gl.FLOAT, false, 0, 0);
			gl.viewport(0, 0, width, height);
			gl.drawArrays(gl.TRIANGLES, 0, 3);
			const pixels = new Uint8Array(width * height * 4);
			gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
			// GL's rows start at the bottom.
			const rows = [];
			for (let y = height - 1; y >= 0; y--)
				rows.push(...pixels.subarray(y * width * 4, (y + 1) * width * 4));
			return {pixels: rows};
		} catch (error) {
			return {error: error.message};
		}
	}, source, size.width, size.height, {time, fps, frame, date: dateUniform}, picture);
}

function renderWithZelrun(name, program, size = {width, height}, options = []) {
	const file = path.join(folder, name.replace(/[^a-z0-9]+/g, '-') + '.glsl');
	fs.writeFileSync(file, program);
	return execFileSync(process.env.ZELRUN, ['render', '--shader', file, '--width', String(size.width), '--height',
		String(size.height), '--fps', String(fps), '--frame', String(frame), '--date', date, '--pixel-format', 'rgba',
		...options, '-o', '-'], {maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'pipe']});
}

// Fails unless the two images agree to within a step of 8 bits.
function assertSame(ours, site, size) {
	assert.equal(ours.length, size.width * size.height * 4);
	let worst = 0, worstAt = -1, differing = 0;
	for (let i = 0; i < ours.length; i++) {
		const difference = Math.abs(ours[i] - site.pixels[i]);
		if (difference > 1)
			differing++;
		if (difference > worst) {
			worst = difference;
			worstAt = i;
		}
	}
	const where = worstAt < 0 ? '' : ' (worst at x ' + ((worstAt >> 2) % size.width) + ', y '
		+ Math.floor((worstAt >> 2) / size.width) + ', channel ' + (worstAt & 3) + ': ours ' + ours[worstAt]
		+ ', the site ' + site.pixels[worstAt] + ')';
	// The same arithmetic on the same renderer, translated by two compilers: a step of 8 bits
	// either way is rounding, and nothing more may differ.
	assert.ok(worst <= 1 && differing === 0, differing + ' bytes differ by more than 1, by up to ' + worst + where);
}

for (const [name, program] of Object.entries(programs)) {
	test(name + ': zelrun renders what the site shows', async () => {
		agreed.set(name, false);
		const site = await drawOnThePage(siteHeader + program + siteFooter);
		assert.equal(site.error, undefined, 'the page did not draw it: ' + site.error);
		assertSame(renderWithZelrun(name, program), site, {width, height});
		agreed.set(name, true);
	});
}

// Channel pictures as the site samples them: each texel's colour, then its alpha as grey.
const showChannel = `void mainImage(out vec4 c, in vec2 f)
{
	vec2 size = iChannelResolution[0].xy;
	vec4 t = texelFetch(iChannel0, ivec2(mod(f.x, size.x), f.y), 0);
	c = f.x < size.x ? vec4(t.rgb, 1.0) : vec4(t.aaa, 1.0);
}
`;
const pictures = {
	// Straight alpha, with colours where alpha is 0.
	'straight-alpha.png': {width: 4, height: 2},
	// 16 bits a value and no colour chunks.
	'deep-16bit.png': {width: 2, height: 1},
	// A gamma chunk, which an upload without colour-space conversion ignores.
	'gamma-1.0.png': {width: 2, height: 1},
	// CMYK, with Adobe's marker and without.
	'cmyk-adobe.jpg': {width: 16, height: 8},
	'cmyk-plain.jpg': {width: 16, height: 8},
};
for (const [file, picture] of Object.entries(pictures)) {
	test(file + ': a channel picture is sampled as the site samples it', async () => {
		const bytes = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'pictures', file));
		const url = 'data:image/' + (file.endsWith('.png') ? 'png' : 'jpeg') + ';base64,' + bytes.toString('base64');
		const size = {width: 2 * picture.width, height: picture.height};
		const site = await drawOnThePage(siteHeader + showChannel + siteFooter, size, url);
		assert.equal(site.error, undefined, 'the page did not draw it: ' + site.error);
		const ours = renderWithZelrun(file, showChannel, size, ['--channel0', path.join(__dirname, '..', 'fixtures',
			'pictures', file), '--channel0-filter', 'nearest', '--channel0-wrap', 'clamp']);
		assertSame(ours, site, size);
	});
}

// Last, as the tests run in order: how many agree, and which do not.
test('summary', () => {
	const differing = Object.keys(programs).filter((name) => !agreed.get(name));
	console.log('oracle: ' + (Object.keys(programs).length - differing.length) + ' of ' + Object.keys(programs).length
		+ ' programs agree with the site' + differing.map((name) => '\n  differs: ' + name).join(''));
});
