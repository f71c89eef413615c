#pragma once

#include <memory>

#include <kj/async.h>
#include <kj/exception.h>
#include <kj/list.h>

namespace vornak::kj_asio {

// A signal within one thread's event loop on which any number of promises wait. Waiters are
// resolved in the order of their waits; a promise dropped before the signal fires simply
// leaves the queue. Waiters still pending when the signal is destroyed are rejected.
class KjSignal {
public:
  class BaseNode {
  public:
    explicit BaseNode(kj::PromiseFulfiller<void>& fulfiller) : fulfiller(fulfiller) {}

    kj::PromiseFulfiller<void>& fulfiller;
    kj::ListLink<BaseNode> link;
  };

  using List = kj::List<BaseNode, &BaseNode::link>;

  // The adapter behind one waiting promise.
  class Node : public BaseNode {
  public:
    Node(kj::PromiseFulfiller<void>& fulfiller, List& list);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void remove();

  private:
    List& list_;
  };

  KjSignal();
  ~KjSignal();
  KjSignal(KjSignal&&) noexcept = default;
  KjSignal& operator=(KjSignal&&) = delete;

  kj::Promise<void> wait();
  // Resolves every promise waiting now; a wait made later waits for the next fulfil.
  void fulfill();
  // Resolves the longest-waiting promise only.
  void fulfillOne();
  void reject(kj::Exception&& exception);
  void rejectOne(kj::Exception&& exception);
  bool empty() const;

  List& queue() { return *list_; }
  const List& queue() const { return *list_; }

private:
  // On the heap, so that moving the signal leaves its waiters' list where they expect it.
  std::unique_ptr<List> list_;
};

}  // namespace vornak::kj_asio
