/*
 * Maps a stored exception to an HRESULT by rethrowing it; the first matching catch decides.
 */
#include <new>
#include <stdexcept>

#include "platform/async/AsyncOperation.h"

namespace Windows::Foundation {

HRESULT HResultFromException(const std::exception_ptr& error) {
  // An empty pointer means no error, so S_OK.
  if (!error) return S_OK;
  try {
    std::rethrow_exception(error);
  } catch (const HResultError& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  } catch (const std::out_of_range&) {
    return E_BOUNDS;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace Windows::Foundation
