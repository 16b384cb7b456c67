#include "fakes/lm_studio_fake.h"

namespace kelo::test {

LmStudioFake::LmStudioFake() : OpenAiFake("", NoStart{}) {
    set_models(
        {{"object", "list"},
         {"data",
          {{{"id", "qwen2.5-7b-instruct"}, {"object", "model"}}, {{"id", "llama-3.2-1b"}, {"object", "model"}}}}});
    start();
}

}  // namespace kelo::test
