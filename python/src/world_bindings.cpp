// orvek.World: a world on the heap whose names and snapshot bytes the Python object owns.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "arrays.hpp"
#include "bindings.hpp"
#include "py_world.hpp"
#include "snapshot_bindings.hpp"

namespace orvek_python {

namespace {

using orvek_ecs::EntityId;
using orvek_kernel::HomVec4;
using Shared = std::shared_lock<std::shared_mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;

py::array_t<std::uint64_t> idArray(const std::vector<std::uint64_t>& ids) {
  py::array_t<std::uint64_t> result(static_cast<py::ssize_t>(ids.size()));
  std::copy(ids.begin(), ids.end(), result.mutable_data());
  return result;
}

[[noreturn]] void unknownId(std::uint64_t id) { throw py::value_error("unknown id " + std::to_string(id)); }

// The names to create: a count of unnamed entities, or an iterable of str (UTF-8) or bytes.
std::vector<std::string> namesFrom(py::handle names, std::size_t& count) {
  std::vector<std::string> owned;
  if (py::isinstance<py::int_>(names) && !py::isinstance<py::bool_>(names)) {
    count = static_cast<std::size_t>(
        asInteger(names, "names", 0, UINT32_MAX));  // checked range: a world counts its entities in 32 bits
    return owned;
  }
  if (py::isinstance<py::str>(names) || py::isinstance<py::bytes>(names)) {
    throw py::value_error("names: expected a sequence of names or a count, got a single name");
  }
  if (!py::hasattr(names, "__iter__")) throw py::value_error("names: expected a sequence of names or a count");
  for (const py::handle name : names) {
    if (py::isinstance<py::str>(name)) {
      owned.push_back(name.cast<std::string>());  // UTF-8; unpaired surrogates raise UnicodeEncodeError
    } else if (py::isinstance<py::bytes>(name)) {
      owned.push_back(name.cast<std::string>());
    } else {
      throw py::value_error("names: every name is a str or bytes, got " +
                            py::str(py::type::handle_of(name)).cast<std::string>());
    }
  }
  count = owned.size();
  return owned;
}

py::array_t<std::uint64_t> create(PyWorld& self, py::handle names) {
  std::size_t count = 0;
  std::vector<std::string> owned = namesFrom(names, count);
  std::vector<std::uint64_t> ids;
  const bool complete = unlocked<Exclusive>(self.mutex, [&] {
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::string_view name;
      // Kept under the number the entity is about to receive.
      const std::uint64_t next = self.world.nextId();
      if (i < owned.size() && !owned[i].empty())
        name = self.names.insert_or_assign(next, std::move(owned[i])).first->second;
      const auto id = self.world.createEntity(name);
      if (!id) {
        if (!name.empty()) self.names.erase(next);
        return false;
      }
      ids.push_back(id->id);
    }
    return true;
  });
  if (!complete) {
    PyErr_SetString(PyExc_MemoryError, ("out of memory after creating " + std::to_string(ids.size()) + " of " +
                                        std::to_string(count) + " entities")
                                           .c_str());
    throw py::error_already_set();
  }
  return idArray(ids);
}

void setPositions(PyWorld& self, py::handle ids, py::handle points) {
  const std::vector<std::uint64_t> targets = asIds(ids, "ids");
  const Operand op = operand(points, 1, "points");
  const bool one_point = op.array.ndim() == 1;
  if (!one_point && (op.array.ndim() != 2 || static_cast<std::size_t>(op.array.shape(0)) != targets.size())) {
    throw py::value_error("points: expected shape (4,) or (" + std::to_string(targets.size()) + ", 4) for " +
                          std::to_string(targets.size()) + " ids");
  }
  const py::ssize_t step = one_point ? 0 : op.array.strides(0);
  const std::optional<std::uint64_t> unknown = unlocked<Exclusive>(self.mutex, [&]() -> std::optional<std::uint64_t> {
    // Every id first, so that a bad one leaves the world as it was.
    for (const std::uint64_t id : targets) {
      if (self.world.getEntity(EntityId::init(id)) == nullptr) return id;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const HomVec4 p = op.point(op.data + static_cast<py::ssize_t>(i) * step);
      self.world.getEntity(EntityId::init(targets[i]))->setPosition(p);
    }
    return std::nullopt;
  });
  if (unknown) unknownId(*unknown);
}

void deactivate(PyWorld& self, py::handle ids) {
  const std::vector<std::uint64_t> targets = asIds(ids, "ids");
  const std::optional<std::uint64_t> unknown = unlocked<Exclusive>(self.mutex, [&]() -> std::optional<std::uint64_t> {
    for (const std::uint64_t id : targets) {
      if (self.world.getEntity(EntityId::init(id)) == nullptr) return id;
    }
    for (const std::uint64_t id : targets) self.world.getEntity(EntityId::init(id))->deactivate();
    return std::nullopt;
  });
  if (unknown) unknownId(*unknown);
}

void destroy(PyWorld& self, py::handle ids) {
  const std::vector<std::uint64_t> targets = asIds(ids, "ids");
  const std::optional<std::uint64_t> unknown = unlocked<Exclusive>(self.mutex, [&]() -> std::optional<std::uint64_t> {
    // Every id first, so that a bad one leaves the world as it was; a repeated id is removed once.
    for (const std::uint64_t id : targets) {
      if (self.world.getEntity(EntityId::init(id)) == nullptr) return id;
    }
    for (const std::uint64_t id : targets) {
      if (self.world.destroyEntity(EntityId::init(id))) self.names.erase(id);
    }
    return std::nullopt;
  });
  if (unknown) unknownId(*unknown);
}

py::array_t<double> positions(const PyWorld& self) {
  std::vector<HomVec4> copy = unlocked<Shared>(self.mutex, [&] {
    std::vector<HomVec4> points;
    points.reserve(self.world.entities().size());
    for (const auto& entity : self.world.entities()) points.push_back(entity.position);
    return points;
  });
  py::array_t<double> result(withCore({static_cast<py::ssize_t>(copy.size())}, 1));
  double* out = result.mutable_data();
  for (std::size_t i = 0; i < copy.size(); ++i) storePoint(copy[i], out + 4 * i);
  return result;
}

py::array_t<std::uint64_t> allIds(const PyWorld& self) {
  return idArray(unlocked<Shared>(self.mutex, [&] {
    std::vector<std::uint64_t> ids;
    ids.reserve(self.world.entities().size());
    for (const auto& entity : self.world.entities()) ids.push_back(entity.id.id);
    return ids;
  }));
}

py::array_t<bool> activeMask(const PyWorld& self) {
  const std::vector<char> mask = unlocked<Shared>(self.mutex, [&] {
    std::vector<char> flags;
    flags.reserve(self.world.entities().size());
    for (const auto& entity : self.world.entities()) flags.push_back(entity.isActive() ? 1 : 0);
    return flags;
  });
  py::array_t<bool> result(static_cast<py::ssize_t>(mask.size()));
  bool* out = result.mutable_data();
  for (std::size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] != 0;
  return result;
}

py::list entityNames(const PyWorld& self) {
  const std::vector<std::string> copy = unlocked<Shared>(self.mutex, [&] {
    std::vector<std::string> names;
    names.reserve(self.world.entities().size());
    for (const auto& entity : self.world.entities()) names.emplace_back(entity.name);
    return names;
  });
  py::list result;
  for (const std::string& name : copy) {
    // Names are bytes; surrogateescape carries any that are not UTF-8 through unchanged.
    PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<py::ssize_t>(name.size()), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    result.append(py::reinterpret_steal<py::str>(text));
  }
  return result;
}

py::object findNearest(const PyWorld& self, py::handle point) {
  const Operand op = operand(point, 1, "point");
  if (op.array.ndim() != 1) throw py::value_error("point: expected one point of shape (4,)");
  const HomVec4 q = op.point(op.data);
  const std::optional<EntityId> nearest = unlocked<Shared>(self.mutex, [&] { return self.world.findNearest(q); });
  if (!nearest) return py::none();
  return py::int_(nearest->id);
}

}  // namespace

void bindWorld(py::module_& m) {
  py::class_<PyWorld> world(m, "World", "Entities in P³ on the process heap; the object owns their names.");
  world.def(py::init<>(), "An empty world.")
      .def("create", &create, py::arg("names"),
           "Creates one active entity per name (str or bytes), or `names` unnamed ones when it is an int; "
           "returns their ids as a uint64 array.")
      .def("set_positions", &setPositions, py::arg("ids"), py::arg("points"),
           "Moves each entity to its point (scaled onto S³); one point of shape (4,) moves them all there.")
      .def("deactivate", &deactivate, py::arg("ids"), "Deactivates the entities; they stay stored.")
      .def("destroy", &destroy, py::arg("ids"),
           "Removes the entities, whatever their state, and frees their names; every id is checked first "
           "(an unknown one raises ValueError and removes nothing), a repeated one is removed once.")
      .def("find_nearest", &findNearest, py::arg("point"),
           "The id of the active entity nearest to the point (the oldest on a tie), or None.")
      .def_property_readonly("positions", &positions, "An (n, 4) copy of every stored entity's position.")
      .def_property_readonly("ids", &allIds, "Every stored entity's id, in creation order.")
      .def_property_readonly("active", &activeMask, "Whether each stored entity is active, in creation order.")
      .def_property_readonly("names", &entityNames, "Every stored entity's name, in creation order.")
      .def_property_readonly(
          "active_count",
          [](const PyWorld& self) { return unlocked<Shared>(self.mutex, [&] { return self.world.activeCount(); }); },
          "The number of active entities.")
      .def_property_readonly(
          "next_id",
          [](const PyWorld& self) { return unlocked<Shared>(self.mutex, [&] { return self.world.nextId(); }); },
          "The id the next created entity receives.")
      .def("__len__", [](const PyWorld& self) {
        return unlocked<Shared>(self.mutex, [&] { return self.world.entities().size(); });
      });
  bindSnapshots(m, world);
}

}  // namespace orvek_python
