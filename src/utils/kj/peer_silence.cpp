#include "utils/kj/peer_silence.hpp"

namespace vornak::kj_asio {
namespace {

// The clock of the deadlines (see preciseDeadline): the timer's own notion of now is the start
// of the loop turn, which lags behind while one turn reads a large answer.
kj::TimePoint now() { return kj::systemPreciseMonotonicClock().now(); }

}  // namespace

// Every read goes through tryRead, which the stream's defaults for read and pumpTo call too.
class PeerSilence::ListeningStream final : public kj::AsyncIoStream {
public:
  ListeningStream(kj::Own<kj::AsyncIoStream> inner, PeerSilence& peer)
      : inner_(kj::mv(inner)), peer_(peer) {}

  kj::Promise<size_t> tryRead(void* buffer, size_t minBytes, size_t maxBytes) override {
    return readPieces(static_cast<kj::byte*>(buffer), minBytes, maxBytes, 0);
  }
  kj::Maybe<uint64_t> tryGetLength() override { return inner_->tryGetLength(); }
  kj::Promise<void> write(const void* buffer, size_t size) override {
    return inner_->write(buffer, size);
  }
  kj::Promise<void> write(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces) override {
    return inner_->write(pieces);
  }
  kj::Promise<void> whenWriteDisconnected() override { return inner_->whenWriteDisconnected(); }
  void shutdownWrite() override { inner_->shutdownWrite(); }
  void abortRead() override { inner_->abortRead(); }
  void getsockopt(int level, int option, void* value, kj::uint* length) override {
    inner_->getsockopt(level, option, value, length);
  }
  void setsockopt(int level, int option, const void* value, kj::uint length) override {
    inner_->setsockopt(level, option, value, length);
  }
  void getsockname(struct sockaddr* addr, kj::uint* length) override {
    inner_->getsockname(addr, length);
  }
  void getpeername(struct sockaddr* addr, kj::uint* length) override {
    inner_->getpeername(addr, length);
  }
  kj::Maybe<int> getFd() const override { return inner_->getFd(); }

private:
  // The RPC layer reads a whole message in one read of at least its size, which completes only
  // when the last byte is in: each piece is noted as it comes instead.
  kj::Promise<size_t> readPieces(kj::byte* buffer, size_t minBytes, size_t maxBytes,
                                 size_t done) {
    return inner_->tryRead(buffer, minBytes > 0 ? 1 : 0, maxBytes)
        .then([this, buffer, minBytes, maxBytes, done](size_t bytes) -> kj::Promise<size_t> {
          peer_.received(bytes);
          if (bytes == 0 || bytes >= minBytes) {
            return done + bytes;
          }
          return readPieces(buffer + bytes, minBytes - bytes, maxBytes - bytes, done + bytes);
        });
  }

  kj::Own<kj::AsyncIoStream> inner_;
  PeerSilence& peer_;
};

PeerSilence::PeerSilence() : lastBytes_(now()), owedSince_(lastBytes_), settled_(lastBytes_) {}

kj::Own<kj::AsyncIoStream> PeerSilence::listen(kj::Own<kj::AsyncIoStream> stream) {
  return kj::heap<ListeningStream>(kj::mv(stream), *this);
}

Silence PeerSilence::silence() const {
  if (owed_ == 0) {
    return {false, settled_};
  }
  return {true, lastBytes_ > owedSince_ ? lastBytes_ : owedSince_};
}

void PeerSilence::received(std::size_t bytes) {
  if (bytes > 0) {
    lastBytes_ = now();
  }
}

PeerSilence::Debt::Debt(PeerSilence& peer) : peer_(&peer) {
  if (peer.owed_++ == 0) {
    peer.owedSince_ = now();
  }
}

void PeerSilence::Debt::settle() {
  if (peer_ != nullptr && --peer_->owed_ == 0) {
    peer_->settled_ = now();
  }
  peer_ = nullptr;
}

}  // namespace vornak::kj_asio
