#pragma once
// An allocator for allocation-failure sweeps: forwards to a TestAllocator and refuses requests
// by number, so that a test can run a scenario once to count its failure points and then once
// with each of them refused.

#include <cstddef>

#include "orvek_ecs/allocator.hpp"
#include "test_allocator.hpp"

namespace orvek_ecs::testing {

// Which requests count as failure points, and what a refusal covers.
enum class Refusal {
  allocation,            // the k-th allocate call fails; resize is never granted
  request,               // the k-th allocate or resize call fails; resize may be granted
  allocationsFromNowOn,  // the k-th allocate call and every later one fail
};

// Forwards to a TestAllocator and refuses requests by number (counted from 1).
class RefusingAllocator final : public Allocator {
 public:
  RefusingAllocator(TestAllocator& inner, Refusal refusal, std::size_t refused)
      : inner_(inner), refusal_(refusal), refused_(refused) {
    inner_.allowResize(refusal == Refusal::request);
  }

  void* allocate(std::size_t bytes, std::size_t alignment) noexcept override {
    if (refuseNext()) return nullptr;
    return inner_.allocate(bytes, alignment);
  }

  bool resize(void* block, std::size_t old_bytes, std::size_t new_bytes, std::size_t alignment) noexcept override {
    // Resizes are failure points only when they can be granted at all.
    if (refusal_ == Refusal::request && refuseNext()) return false;
    return inner_.resize(block, old_bytes, new_bytes, alignment);
  }

  void deallocate(void* block, std::size_t bytes, std::size_t alignment) noexcept override {
    inner_.deallocate(block, bytes, alignment);
  }

  std::size_t requests() const { return requests_; }
  std::size_t refusals() const { return refusals_; }

  // Counts requests from 1 again and refuses the `refused`-th from here on (0: none).
  void restart(std::size_t refused) {
    requests_ = 0;
    refused_ = refused;
  }

 private:
  bool refuseNext() {
    ++requests_;
    // refused_ == 0 refuses nothing: the clean run that counts the failure points.
    const bool refuse =
        refused_ != 0 && (refusal_ == Refusal::allocationsFromNowOn ? requests_ >= refused_ : requests_ == refused_);
    if (refuse) ++refusals_;
    return refuse;
  }

  TestAllocator& inner_;
  Refusal refusal_;
  std::size_t refused_;
  std::size_t requests_ = 0;
  std::size_t refusals_ = 0;
};

}  // namespace orvek_ecs::testing
