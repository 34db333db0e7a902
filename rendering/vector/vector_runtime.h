#pragma once
// tn::vector: the vector-animation runtime the lessons draw with. An artboard of filled
// paths is posed by its animation each frame (Renderer), queued for drawing into a
// render texture (RenderQueue), and recorded into engine command buffers by the
// render-pipeline handler the runtime keeps in its handler slot
// (render_pipeline_handler.h). VectorAnimationView is the component that puts one
// animation on screen and tells the handler when its renderer appears, disappears or
// changes size.
//
// The runtime's private members are reached from outside only by name (members.h), as
// a package's internals are: a lookup that fails when a runtime build names them
// differently.

#include <string_view>

namespace tn::vector {

// The runtime's name, as it signs its log lines, objects and resources.
inline constexpr std::string_view RuntimeName = "Vector";
// The name of the runtime's render pass; command buffers that draw it carry this name.
inline constexpr std::string_view RenderPassName = "VectorRenderPass";

}  // namespace tn::vector
