#pragma once
// A calendar date and time of day, as the clip dialog hands them over.
struct COleDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
