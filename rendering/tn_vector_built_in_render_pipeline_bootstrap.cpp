/*
 * Finds the runtime's private handler slot by name and stores a handler component in it. Install
 * does the lookup, keeps the field for later and fills the slot; ClearIfCurrent goes through that
 * same kept field, so it has an effect only after an Install that found one.
 */
#include "rendering/tn_vector_built_in_render_pipeline_bootstrap.h"

#include <any>
#include <string>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/process_wide.h"
#include "engine/render.h"
#include "rendering/tn_built_in_vector_render_pipeline_handler.h"
#include "rendering/vector/members.h"
#include "rendering/vector/render_pipeline_handler.h"
#include "rendering/vector/vector_runtime.h"

namespace TovaCommon {

using tn::vector::IRenderPipelineHandler;

std::shared_ptr<const tn::vector::FieldInfo>&
TNVectorBuiltInRenderPipelineBootstrap::s_CurrentHandlerField() {
  static tn::engine::ProcessWide<std::shared_ptr<const tn::vector::FieldInfo>> field(
      tn::engine::ResetRank::Rendering);
  return field.Unguarded();
}

void TNVectorBuiltInRenderPipelineBootstrap::Install() {
  if (tn::engine::GraphicsSettings::currentRenderPipeline()) return;

  auto field = tn::vector::Members::FindStaticField(
      tn::vector::RenderPipelineHandlers::TypeName,
      tn::vector::RenderPipelineHandlers::CurrentHandlerFieldName);
  // Kept before the null check, so a failed lookup also clears a field left by an earlier call.
  s_CurrentHandlerField() = field;
  if (!field) {
    tn::engine::Debug::LogError(fmt::format(
        "[{}] Failed to install the Built-in render pipeline handler.", tn::vector::RuntimeName));
    return;
  }

  tn::engine::Engine& engine = tn::engine::Engine::Instance();
  tn::engine::GameObject& object =
      engine.CreateObject(fmt::format("[{}] BuiltInRP Handler", tn::vector::RuntimeName));
  engine.DontDestroyOnLoad(object);
  auto& handler = object.AddComponent<TNBuiltInVectorRenderPipelineHandler>();
  // The cast fixes the type inside std::any: the slot's setter looks for exactly
  // IRenderPipelineHandler*, and a pointer to the component's own type would be refused.
  field->SetValue(std::any(static_cast<IRenderPipelineHandler*>(&handler)));
}

void TNVectorBuiltInRenderPipelineBootstrap::ClearIfCurrent(const IRenderPipelineHandler* handler) {
  const auto& field = s_CurrentHandlerField();
  if (!field) return;
  const std::any value = field->GetValue();
  // The pointer form of any_cast yields null for an empty or differently typed value instead of
  // throwing. The comparison below leaves a handler installed later in place.
  const auto* current = std::any_cast<IRenderPipelineHandler*>(&value);
  if (current != nullptr && *current == handler) {
    field->SetValue(std::any(static_cast<IRenderPipelineHandler*>(nullptr)));
  }
}

}  // namespace TovaCommon
