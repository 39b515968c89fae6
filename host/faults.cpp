// Fault injection: pending faults, each firing once on its n-th matching call.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "graph_internal.h"

namespace standin {
namespace {

struct Fault {
  std::string cls;     // empty: any class
  std::string method;
  bool anyName = true;
  std::string name;
  int remaining = 1;   // matching calls until it fires
};

struct Faults {
  std::mutex lock;
  std::vector<Fault> list;
  std::atomic<int> count{0};  // fast path: no fault pending
};

Faults& TheFaults() {
  static Faults* f = new Faults;
  return *f;
}

void Add(const char* function, int n, const char* nameArg) {
  if (!function || n < 1) return;
  Fault f;
  const char* sep = strstr(function, "::");
  if (sep) {
    f.cls.assign(function, (size_t)(sep - function));
    f.method = sep + 2;
  } else {
    f.method = function;
  }
  if (nameArg) {
    f.anyName = false;
    f.name = nameArg;
  }
  f.remaining = n;
  Faults& all = TheFaults();
  std::lock_guard<std::mutex> g(all.lock);
  all.list.push_back(f);
  all.count.store((int)all.list.size());
}

}  // namespace

bool ShouldFail(const char* cls, const char* method, const char* nameArg) {
  Faults& all = TheFaults();
  if (all.count.load() == 0 || !method) return false;
  std::lock_guard<std::mutex> g(all.lock);
  // Every matching fault counts the call; one whose turn has come fires (the
  // first in the list), the others fire on the following matching calls.
  long due = -1;
  for (size_t i = 0; i < all.list.size(); ++i) {
    Fault& f = all.list[i];
    if (f.method != method) continue;
    if (!f.cls.empty() && (!cls || f.cls != cls)) continue;
    if (!f.anyName && (!nameArg || f.name != nameArg)) continue;
    if (--f.remaining <= 0 && due < 0) due = (long)i;
  }
  if (due < 0) return false;
  all.list.erase(all.list.begin() + due);
  all.count.store((int)all.list.size());
  return true;
}

void FailNext(const char* function, const char* nameArg) { Add(function, 1, nameArg); }

void FailNth(const char* function, int n, const char* nameArg) { Add(function, n, nameArg); }

void ClearFaults() {
  Faults& all = TheFaults();
  std::lock_guard<std::mutex> g(all.lock);
  all.list.clear();
  all.count.store(0);
}

int PendingFaults() {
  Faults& all = TheFaults();
  std::lock_guard<std::mutex> g(all.lock);
  return (int)all.list.size();
}

}  // namespace standin
