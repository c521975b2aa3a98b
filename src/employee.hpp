#pragma once

#include <string>

// A record that announces on std::cout when it is created and when its
// destructor runs, so that a reader can watch its lifetime in the transcript.
class Employee {
  public:
    explicit Employee(std::string givenName);
    ~Employee();

  private:
    std::string name;
};
