// The module loader: dlopen, MApiVersion, initializePlugin / uninitializePlugin.
// A module stays mapped while anything it registered is still in use.
#include <dlfcn.h>

#include <new>

#include "graph_internal.h"

namespace standin {
namespace {

// Loads plug-in modules with dlopen, runs their entry points and closes them once they are
// unloaded and out of use. LoadModule appends a record to the list behind Modules() and returns
// its index as the id; records are never erased, so an id stays valid. The plug-in object carries
// that id, which lets the registry tie types and commands to their module. UnloadModule runs the
// uninit entry, then ReleaseUnused closes the handle at once or in a later sweep.
typedef MStatus (*EntryPoint)(MObject);

struct Module {
  std::string path;
  void* handle = nullptr;
  std::string apiVersion;
  EntryPoint init = nullptr, uninit = nullptr;
  MObject plugin;
  bool loaded = false;
};

std::vector<Module>& Modules() {
  static std::vector<Module>* m = new std::vector<Module>;
  return *m;
}

Module* Get(int id) {
  std::vector<Module>& all = Modules();
  return id >= 0 && id < (int)all.size() ? &all[(size_t)id] : nullptr;
}

// Unmaps modules that were unloaded and have nothing left in use.
void ReleaseUnused() {
  std::vector<Module>& all = Modules();
  for (size_t i = 0; i < all.size(); ++i) {
    Module& m = all[i];
    // The handle can outlive the unload: while a scene node still has a type from this module, the
    // code behind that type must stay mapped.
    if (m.handle && !m.loaded && !ModuleInUse((int)i)) {
      dlclose(m.handle);
      m.handle = nullptr;
    }
  }
}

}  // namespace

int LoadModule(const char* path, MStatus* initStatus, std::string* error) {
  if (initStatus) *initStatus = MS::kFailure;
  void* h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!h) {
    const char* e = dlerror();
    if (error) *error = e ? e : "no module path";
    return -1;
  }
  // In this Itanium C++ mangling 16 and 7 are the lengths of "initializePlugin" and "MObject", so
  // an extern "C" entry point is not found.
  EntryPoint init = reinterpret_cast<EntryPoint>(dlsym(h, "_Z16initializePlugin7MObject"));
  EntryPoint uninit = reinterpret_cast<EntryPoint>(dlsym(h, "_Z18uninitializePlugin7MObject"));
  const char* api = static_cast<const char*>(dlsym(h, "MApiVersion"));
  if (!init || !uninit) {
    if (error) *error = "initializePlugin or uninitializePlugin missing";
    dlclose(h);
    return -1;
  }
  PluginObj* p = new (std::nothrow) PluginObj;
  if (!p) {
    dlclose(h);
    if (error) *error = "out of memory";
    return -1;
  }
  std::vector<Module>& all = Modules();
  int id = (int)all.size();
  p->module = id;
  Module m;
  m.path = path;
  m.handle = h;
  m.apiVersion = api ? api : "";
  m.init = init;
  m.uninit = uninit;
  m.plugin = MObject(p);
  m.loaded = true;
  all.push_back(m);
  MStatus st = init(all.back().plugin);
  if (initStatus) *initStatus = st;
  if (error) *error = st ? "" : "initializePlugin failed";
  // A failed init still yields an id with loaded set, so callers must look at initStatus too.
  return id;
}

MStatus UnloadModule(int module) {
  Module* m = Get(module);
  if (!m || !m->loaded || !m->handle) return MS::kFailure;
  MStatus st = m->uninit(m->plugin);
  // After a failed uninit the module stays loaded while something of it is in use, so the unload
  // can be tried again.
  if (st || !ModuleInUse(module)) m->loaded = false;
  ReleaseUnused();
  return st;
}

std::string ModuleApiVersion(int module) {
  Module* m = Get(module);
  return m ? m->apiVersion : std::string();
}

bool ModuleMapped(int module) {
  Module* m = Get(module);
  return m && m->handle;
}

bool ModuleLoaded(int module) {
  Module* m = Get(module);
  return m && m->loaded;
}

void ReleaseUnusedModules() { ReleaseUnused(); }

}  // namespace standin
