#version 300 es
#extension GL_OES_standard_derivatives : enable
// A mistake on line 8 of this file: the compiler must name that line.
precision highp float;

void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(undeclaredColour, 1.0);
}
