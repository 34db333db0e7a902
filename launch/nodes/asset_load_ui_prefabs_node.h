#pragma once
// AssetLoadUIPrefabsNode: loads the object template "UIPrefabsManager" from the package
// "DefaultPackage" and instantiates it far outside the visible area, at (99999, 99999,
// 99999), named "UIPrefabsManager". The driver can build it (node type 4); the launch
// sequence does not include it.
//
//   root.Append(std::make_unique<AssetLoadUIPrefabsNode>());
//
// A template that does not load writes the structured error "Failed to load
// UIPrefabsManager" ("unity_startup_failed", attributes "stage" then "error") and leaves
// the node neither done nor failed. The routine runs on the launch's persistent runner,
// so hiding the loading screen does not cut it off.
//
// Thread safety: main thread only.

#include <memory>
#include <string_view>

#include "engine/task.h"
#include "launch/framework/work_entrance_node.h"

namespace tn::assets {
class ResourcePackage;
}

namespace TovaCommon {

class AssetLoadUIPrefabsNode : public WorkEntranceNode {
 public:
  static constexpr std::string_view ClassName = "AssetLoadUIPrefabsNode";
  static constexpr std::string_view PackageName = "DefaultPackage";
  static constexpr std::string_view TemplateLocation = "UIPrefabsManager";
  static constexpr std::string_view InstanceName = "UIPrefabsManager";
  // Far outside anything a camera shows.
  static constexpr float HiddenCoordinate = 99999.0f;

  AssetLoadUIPrefabsNode();

  std::string_view className() const override { return ClassName; }
  bool isDone() override { return m_IsAllDone; }

  // The per-frame routine that loads and instantiates the template.
  tn::engine::Task<void> LoadUIPrefabsManager();

 protected:
  void OnStart() override;

 private:
  bool m_IsAllDone = false;
  std::shared_ptr<tn::assets::ResourcePackage> m_Package;
};

}  // namespace TovaCommon
