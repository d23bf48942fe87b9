// Plays the demo story, snapshots, tries three commands, prints the score.
#include <nurlo/nurlo.h>
#include <iostream>
int main(int argc, char** argv) {
    nurlo::machine m(nurlo::story::from_file(argc > 1 ? argv[1] : "demo/teatime.z5"));
    std::cout << m.start().text << m.step("look under mat").text;
    auto saved = m.snapshot();
    for (auto& tried : m.try_actions(saved, {"unlock door with key", "north", "inventory"}))
        std::cout << tried.step.text << "(score change " << tried.score_change << ")\n";
    std::cout << "Score: " << m.score().value_or(0) << "\n";
}
