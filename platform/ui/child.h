// Qt objects that belong to a parent: the parent's object tree deletes them.
#pragma once

#include <utility>

namespace platform::ui {

// Creates a T owned by `parent`, passed as the constructor's last argument (the Qt
// convention); the one place where the kit hands an allocation to Qt's object tree.
template <class T, class Parent, class... Args>
T* Child(Parent* parent, Args&&... args) {
  return new T(std::forward<Args>(args)..., parent);
}

}  // namespace platform::ui
