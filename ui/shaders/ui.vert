#version 450
// ImGui's vertices: points scaled and moved into clip space by the push constant.
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inUv;
layout(location = 2) in vec4 inColor;
layout(push_constant) uniform P { vec2 scale; vec2 translate; } p;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outUv;
void main() {
  outColor = inColor;
  outUv = inUv;
  gl_Position = vec4(inPosition * p.scale + p.translate, 0.0, 1.0);
}
