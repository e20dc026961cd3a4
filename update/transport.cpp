/*
 * Answers every request with the same Unavailable result and opens no connection.
 */
#include "update/transport.h"

namespace update {

Answer FetchRelease(const Request& request) {
  Answer answer;
  answer.kind = AnswerKind::Unavailable;
  answer.detail = kUnavailableDetail;
  return answer;
}

}  // namespace update
