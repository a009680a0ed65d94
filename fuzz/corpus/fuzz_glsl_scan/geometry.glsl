#version 120
#define D(x, y) (x)*(y)
#line 10 1
layout(points) in;
layout(triangle_strip, max_vertices = 3) out;
varying in vec4 a[1];
void main() { gl_Position = gl_PositionIn[gl_VerticesIn - 1] + D(a[0], 2.0); /* x */ }
