/*
 * Fills an AssetLibraryContext in one of two ways: from an engine, or from a bare clock and file
 * system with the other fields left at their defaults. The engine path only borrows: the clock
 * pointer has no owner, so it tests non-null yet keeps nothing alive, and scene loads pass through
 * an adapter that holds a plain reference. Neither path sets workers, which leaves
 * AssetLibrary::Initialize to create the pool.
 */
#include "assets/asset_library_context.h"

#include "engine/engine.h"

namespace tn::assets {

namespace {
class EngineScenes final : public SceneLoader {
 public:
  explicit EngineScenes(engine::Engine& engine) : m_Engine(engine) {}
  engine::Scene& LoadScene(const engine::SceneData& data, engine::LoadSceneMode mode) override {
    return m_Engine.LoadScene(data, mode);
  }
  // A handle can outlive its engine: an engine that has ended activates nothing.
  bool SetActiveScene(engine::Scene& scene) override {
    // The address test comes first and short-circuits, so m_Engine is not called once another
    // engine, or none, is current.
    return engine::Engine::Current() == &m_Engine && m_Engine.SetActiveScene(scene);
  }

 private:
  engine::Engine& m_Engine;
};
}  // namespace

AssetLibraryContext AssetLibraryContext::ForEngine(engine::Engine& engine,
                                                   std::string appResourceVersion) {
  AssetLibraryContext context;
  // Not owned: the engine outlives the library (the library resets with it).
  context.clock = std::shared_ptr<engine::Clock>(std::shared_ptr<void>(), &engine.clock());
  context.files = engine.fileSystem();
  context.builtinDir = engine.builtinDir();
  context.dataDir = engine.dataDir();
  context.scenes = std::make_shared<EngineScenes>(engine);
  context.frameLoop = &engine;
  context.durableWrites = engine.sharedDurableWrites();
  context.appResourceVersion = std::move(appResourceVersion);
  return context;
}

AssetLibraryContext AssetLibraryContext::WithoutEngine(std::shared_ptr<engine::Clock> clock,
                                                       std::shared_ptr<engine::FileSystem> files) {
  AssetLibraryContext context;
  context.clock = std::move(clock);
  context.files = std::move(files);
  return context;
}

}  // namespace tn::assets
